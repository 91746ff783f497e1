#pragma once
// One shared library loaded at run time, owned by a movable handle that unloads it.
//
// Names: a Windows library name "X.dll" (any case) stands for "libX.so"; any other name is kept.
// An absolute path is loaded as given. A bare or relative name is looked up first in the folder of
// the module that asks (the program or shared library holding the caller's code, found with
// dladdr), then left to the loader's own search.
// Failure never throws here: the handle stays empty and error() holds the loader's text.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorm::platform {

// "X.dll" (any case) -> "libX.so"; the folder part of the name is kept; other names unchanged.
std::string sharedLibraryName(std::string_view name);

// The folder of the module (program or shared library) holding the given code or data address;
// empty when the loader does not know it.
std::filesystem::path moduleFolder(const void* addressInModule);

// The file the loader is given for a name: an absolute path as given; a bare or relative name
// beside the module holding `caller` when it is there; else the name for the loader's search.
std::string resolveLibrary(std::string_view name, const void* caller);

// Keeps the module (program or shared library) holding the address mapped until the process
// ends, whoever unloads it: for code that a thread of another library may still call. False when
// the loader does not know the module.
bool pinModule(const void* addressInModule);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Loads the library named (after sharedLibraryName and resolveLibrary) with RTLD_NOW |
    // RTLD_LOCAL. `caller` is an address in the asking module; null means the module this code
    // is linked into.
    explicit DynamicLibrary(std::string_view name, const void* caller = nullptr);
    ~DynamicLibrary() { close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return loaded(); }
    // The file handed to the loader.
    const std::string& path() const { return path_; }
    // The loader's text for the failed load; empty when loaded.
    const std::string& error() const { return error_; }
    // The address of an exported symbol, or null (also when nothing is loaded).
    void* symbol(const char* name) const;
    // The path of the file the loader actually mapped (resolved by its search); empty if unknown.
    std::filesystem::path loadedFile() const;
    // Unloads the library; the handle becomes empty.
    void close();

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace vorm::platform
