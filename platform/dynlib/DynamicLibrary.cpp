/*
 * Turns a library name into a file and owns the loader's handle for it. The constructor passes the
 * name through sharedLibraryName, then resolveLibrary, which looks beside the asking module in the
 * folder moduleFolder finds, and hands the result to dlopen. A failure leaves handle_ null with
 * the reason in error_, so later calls test handle_ before they ask the loader. Moving hands the
 * handle on and leaves null behind, so one object gives it back.
 */
#include "platform/dynlib/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <utility>

namespace vorm::platform {

namespace {

// Internal linkage: its address always lies in the module this file is linked into.
void anchor() {}

bool endsWithDll(std::string_view name) {
    // The name must be longer than the suffix, so a file called just ".dll" is kept and does not
    // become "lib.so".
    if (name.size() <= 4) return false;
    std::string_view suffix = name.substr(name.size() - 4);
    std::string lower;
    for (char c : suffix) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".dll";
}

}  // namespace

std::string sharedLibraryName(std::string_view name) {
    // Only the part after the last '/' is rewritten: "sub/Z.dll" has start 4 and file "Z.dll",
    // which gives "sub/" + "lib" + "Z" + ".so".
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view file = name.substr(start);
    if (!endsWithDll(file)) return std::string(name);
    return std::string(name.substr(0, start)) + "lib" + std::string(file.substr(0, file.size() - 4)) + ".so";
}

std::filesystem::path moduleFolder(const void* addressInModule) {
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    // Links are resolved, so the folder is that of the real file, not of a link to it.
    std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (ec) file = info.dli_fname;
    // The main program's dli_fname may be a bare name (argv[0]); /proc knows its file.
    if (!file.is_absolute()) {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return {};
        file = self;
    }
    return file.parent_path();
}

std::string resolveLibrary(std::string_view name, const void* caller) {
    const std::filesystem::path given(name);
    if (given.empty() || given.is_absolute()) return std::string(name);
    const std::filesystem::path folder = moduleFolder(caller ? caller : reinterpret_cast<const void*>(&anchor));
    if (!folder.empty()) {
        std::error_code ec;
        const std::filesystem::path beside = folder / given;
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
    return std::string(name);
}

bool pinModule(const void* addressInModule) {
    // RTLD_NOLOAD below makes dlopen find only a module already mapped, so no second copy is
    // loaded.
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname) return false;
    // A reference that is never given back, on a module marked never to be unmapped.
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

DynamicLibrary::DynamicLibrary(std::string_view name, const void* caller)
    : path_(resolveLibrary(sharedLibraryName(name), caller ? caller : reinterpret_cast<const void*>(&anchor))) {
    // dlopen takes an empty name as the main program, so without this stop the handle would count
    // as loaded.
    if (path_.empty()) {
        error_ = "no library named";
        return;
    }
    ::dlerror();
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "unknown error";
    }
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is given back before its handle is overwritten.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::filesystem::path DynamicLibrary::loadedFile() const {
    if (!handle_) return {};
    const link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    return map->l_name;
}

void DynamicLibrary::close() {
    // The handle is null before dlclose runs, so the destructor does nothing after an explicit
    // close().
    if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace vorm::platform
