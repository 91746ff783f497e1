/*
 * Loads a D-PDU library and resolves its functions from one macro list, which yields both the
 * export names and the typed pointers. A failed load throws, while a function that is not exported
 * stays null and is noted by name.
 */
#include "outside/pdu/PduApiBinding.h"

#include <stdexcept>

#include "platform/env/Environment.h"

namespace vorm::pdu {

const std::vector<std::string>& pduFunctionNames() {
#define VORM_PDU_NAME(name) #name,
    static const std::vector<std::string> names{VORM_PDU_FUNCTIONS(VORM_PDU_NAME)};
#undef VORM_PDU_NAME
    return names;
}

PduApiBinding::PduApiBinding(const std::string& libraryPath) : path_(libraryPath), library_(libraryPath) {
    if (!library_) throw PduLoadError(libraryPath, library_.error());
#define VORM_PDU_BIND(name)                                                                \
    functions_.name = reinterpret_cast<decltype(functions_.name)>(library_.symbol(#name)); \
    if (!functions_.name) missing_.push_back(#name);
    VORM_PDU_FUNCTIONS(VORM_PDU_BIND)
#undef VORM_PDU_BIND
}

std::string libraryPath(std::string_view uri) {
    std::string path(uri);
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    return vorm::platform::resolveLibrary(vorm::platform::sharedLibraryName(vorm::platform::normalisePath(path)),
                                          nullptr);
}

}  // namespace vorm::pdu
