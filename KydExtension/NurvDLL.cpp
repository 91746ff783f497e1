/*
 * Loads the runtime library while the object is constructed and turns its C functions into virtual
 * calls. The path comes from the caller or, failing that, from the registry, and every function is
 * resolved into a typed pointer before the constructor returns. A finished object therefore has no
 * null slot, and the forwarding methods call without checking. Statuses come back unchanged;
 * judging them is left to the caller.
 */
#include "KydExtension/NurvDLL.h"

#include <stdexcept>

#include "KydExtension/WindowsHelpers.h"

namespace kyd {

std::string NurvRuntimeKey(bool wow64) {
    return std::string(wow64 ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\") + "Harlund\\NURV-VCI\\TOLQ\\RT Support";
}

NurvDLL::NurvDLL(const std::string& path) : path_(path) {
    // Whatever the registry gives then passes the same absolute-path test as a caller's path, and
    // an empty value fails it.
    if (path_.empty()) path_ = ReadRegistryString("HKEY_LOCAL_MACHINE", NurvRuntimeKey(IsWow64()), "FunctionLibrary");
    // Only an absolute path: the loader would search for a bare name or resolve a relative one
    // against the current folder.
    if (path_.empty() || path_.front() != '/') throw std::runtime_error(path_ + " not found");
    library_ = vorm::platform::DynamicLibrary(path_);
    if (!library_) throw std::runtime_error(path_ + " not found");
    // The first failing bind ends construction, so this order decides which name the message
    // carries when several functions are missing.
    bind(construct_, "NurvRtConstruct");
    bind(destruct_, "NurvRtDestruct");
    bind(connect_, "NurvRtConnect");
    bind(connect2_, "NurvRtConnect_2");
    bind(disconnect_, "NurvRtDisconnect");
    bind(getVersionInformation2_, "NurvRtGetVersionInformation_2");
    bind(getAppsPC_, "NurvRtGetAppsPC");
    bind(getAppsVCI_, "NurvRtGetAppsVCI");
    bind(getModuleIds_, "NurvRtGetModuleIds");
    bind(setEventCallback_, "NurvRtSetEventCallback");
    bind(getModuleInfo4_, "NurvRtGetModuleInfo_4");
    bind(setConfigItems_, "NurvRtSetConfigItems");
}

// Private and used only by the constructor above, so the template's definition can stay out of the
// header.
template <typename F>
void NurvDLL::bind(F*& slot, const char* name) {
    // F is deduced from the slot, whose type comes from the runtime header's declaration. The
    // loader knows only names, so a library with the same name but another signature would still
    // bind. A throw here leaves the constructor, which destroys the members already built,
    // library_ among them.
    slot = reinterpret_cast<F*>(library_.symbol(name));
    if (!slot) throw std::runtime_error(path_ + " does not contain method: " + name);
}

NurvStatus NurvDLL::Construct() {
    unsigned char scratch = 0;  // the runtime's byte, never read
    return construct_(&scratch);
}
NurvStatus NurvDLL::Destruct() { return destruct_(); }
NurvStatus NurvDLL::Connect(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle) {
    return connect_(serial, interfaceId, handle);
}
NurvStatus NurvDLL::Connect_2(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle, char* options) {
    return connect2_(serial, interfaceId, handle, options);
}
NurvStatus NurvDLL::Disconnect(NurvHandle handle) { return disconnect_(handle); }
NurvStatus NurvDLL::GetVersionInformation_2(NurvHandle handle, std::uint32_t serial, std::uint32_t* size,
                                            unsigned char* buffer) {
    return getVersionInformation2_(handle, serial, size, buffer);
}
NurvStatus NurvDLL::GetAppsPC(std::uint32_t* size, unsigned char* buffer) { return getAppsPC_(size, buffer); }
NurvStatus NurvDLL::GetAppsVCI(NurvHandle handle, std::uint32_t serial, std::uint32_t kind, std::uint32_t* size,
                               unsigned char* buffer) {
    return getAppsVCI_(handle, serial, kind, size, buffer);
}
NurvStatus NurvDLL::GetModuleIds(std::uint32_t* size, unsigned char* buffer) { return getModuleIds_(size, buffer); }
NurvStatus NurvDLL::SetEventCallback(NurvHandle handle, std::uint32_t eventType, NurvEventCallback callback,
                                     void* context) {
    return setEventCallback_(handle, eventType, callback, context);
}
NurvStatus NurvDLL::GetModuleInfo_4(std::uint32_t serial, std::uint32_t* size, unsigned char* buffer) {
    return getModuleInfo4_(serial, size, buffer);
}
NurvStatus NurvDLL::SetConfigItems(NurvHandle handle, const NurvConfigItemList* items) {
    return setConfigItems_(handle, items);
}

}  // namespace kyd
