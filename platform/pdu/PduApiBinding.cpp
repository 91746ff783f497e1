/*
 * Loads a PDU API library at run time, binds its functions by name, and turns a library URI into a
 * path for the loader. VORM_PDU_FUNCTIONS is expanded once into strings and once into dlsym calls,
 * so names and pointers come from one list. A function the library lacks does not fail the
 * constructor: its pointer stays null and its name goes to missing_.
 */
#include "platform/pdu/PduApiBinding.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "platform/env/Environment.h"

namespace vorm::pdu {

const std::vector<std::string>& pduFunctionNames() {
#define VORM_PDU_NAME(name) #name,
    static const std::vector<std::string> names{VORM_PDU_FUNCTIONS(VORM_PDU_NAME)};
#undef VORM_PDU_NAME
    return names;
}

PduApiBinding::PduApiBinding(const std::string& libraryPath) : path_(libraryPath) {
    handle_ = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Reading the message also clears it, so it is fetched once and kept; it may be null.
        const char* error = ::dlerror();
        throw std::runtime_error("Unable to load " + libraryPath + ": " +
                                 (error ? error : "unknown error"));
    }
#define VORM_PDU_BIND(name)                                                                        \
    functions_.name = reinterpret_cast<decltype(functions_.name)>(::dlsym(handle_, #name));        \
    if (!functions_.name) missing_.push_back(#name);
    VORM_PDU_FUNCTIONS(VORM_PDU_BIND)
#undef VORM_PDU_BIND
}

PduApiBinding::~PduApiBinding() { ::dlclose(handle_); }

std::string libraryPath(std::string_view uri) {
    std::string path(uri);
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    path = vorm::platform::normalisePath(path);

    const std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "PDU.DLL" becomes "libPDU.so": the suffix is compared in lower case, the rest keeps its
    // case. A name that is just ".dll" has 4 characters and stays.
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".dll") name = "lib" + name.substr(0, name.size() - 4) + ".so";
    }
    if (!folder.empty()) return folder + name;

    std::error_code ec;
    try {
        const std::filesystem::path beside = vorm::platform::programFile().parent_path() / name;
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    } catch (const std::exception&) {
        // No program file to look beside: the loader searches.
    }
    return name;
}

}  // namespace vorm::pdu
