#pragma once
// The VCI runtime library, loaded at run time and bound by name.
//
// NurvDLLInterface is the table of the runtime's 12 functions; each forwards its arguments to the
// function of the same name with the prefix NurvRt and returns its status unchanged.
// NurvDLL loads the library named by its path or, for an empty path, by the value
// "FunctionLibrary" of HKEY_LOCAL_MACHINE\SOFTWARE\Harlund\NURV-VCI\TOLQ\RT Support (under
// SOFTWARE\WOW6432Node\ for a 32-bit process on 64-bit Windows, never on Linux). Only an absolute
// path is loaded; failures throw std::runtime_error: the registry's text, path + " not found",
// path + " does not contain method: " + the first missing function.
#include <memory>
#include <string>

#include "outside/nurv/NurvRt.h"
#include "platform/dynlib/DynamicLibrary.h"

namespace kyd {

class NurvDLLInterface {
public:
    virtual ~NurvDLLInterface() = default;
    virtual NurvStatus Construct() = 0;
    virtual NurvStatus Destruct() = 0;
    virtual NurvStatus Connect(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle) = 0;
    virtual NurvStatus Connect_2(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle,
                                 char* options) = 0;
    virtual NurvStatus Disconnect(NurvHandle handle) = 0;
    virtual NurvStatus GetVersionInformation_2(NurvHandle handle, std::uint32_t serial, std::uint32_t* size,
                                               unsigned char* buffer) = 0;
    virtual NurvStatus GetAppsPC(std::uint32_t* size, unsigned char* buffer) = 0;
    virtual NurvStatus GetAppsVCI(NurvHandle handle, std::uint32_t serial, std::uint32_t kind, std::uint32_t* size,
                                  unsigned char* buffer) = 0;
    virtual NurvStatus GetModuleIds(std::uint32_t* size, unsigned char* buffer) = 0;
    virtual NurvStatus SetEventCallback(NurvHandle handle, std::uint32_t eventType, NurvEventCallback callback,
                                        void* context) = 0;
    virtual NurvStatus GetModuleInfo_4(std::uint32_t serial, std::uint32_t* size, unsigned char* buffer) = 0;
    virtual NurvStatus SetConfigItems(NurvHandle handle, const NurvConfigItemList* items) = 0;
};

// The registry key that names the runtime library; wow64 selects the WOW6432Node branch.
std::string NurvRuntimeKey(bool wow64);
// Whether this is a 32-bit process on 64-bit Windows: never on Linux.
inline bool IsWow64() { return false; }

class NurvDLL : public NurvDLLInterface {
public:
    explicit NurvDLL(const std::string& path = std::string());

    NurvStatus Construct() override;
    NurvStatus Destruct() override;
    NurvStatus Connect(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle) override;
    NurvStatus Connect_2(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle, char* options) override;
    NurvStatus Disconnect(NurvHandle handle) override;
    NurvStatus GetVersionInformation_2(NurvHandle handle, std::uint32_t serial, std::uint32_t* size,
                                       unsigned char* buffer) override;
    NurvStatus GetAppsPC(std::uint32_t* size, unsigned char* buffer) override;
    NurvStatus GetAppsVCI(NurvHandle handle, std::uint32_t serial, std::uint32_t kind, std::uint32_t* size,
                          unsigned char* buffer) override;
    NurvStatus GetModuleIds(std::uint32_t* size, unsigned char* buffer) override;
    NurvStatus SetEventCallback(NurvHandle handle, std::uint32_t eventType, NurvEventCallback callback,
                                void* context) override;
    NurvStatus GetModuleInfo_4(std::uint32_t serial, std::uint32_t* size, unsigned char* buffer) override;
    NurvStatus SetConfigItems(NurvHandle handle, const NurvConfigItemList* items) override;

private:
    template <typename F>
    void bind(F*& slot, const char* name);

    vorm::platform::DynamicLibrary library_;
    std::string path_;
    decltype(&NurvRtConstruct) construct_ = nullptr;
    decltype(&NurvRtDestruct) destruct_ = nullptr;
    decltype(&NurvRtGetModuleIds) getModuleIds_ = nullptr;
    decltype(&NurvRtConnect) connect_ = nullptr;
    decltype(&NurvRtConnect_2) connect2_ = nullptr;
    decltype(&NurvRtDisconnect) disconnect_ = nullptr;
    decltype(&NurvRtGetVersionInformation_2) getVersionInformation2_ = nullptr;
    decltype(&NurvRtGetAppsPC) getAppsPC_ = nullptr;
    decltype(&NurvRtGetAppsVCI) getAppsVCI_ = nullptr;
    decltype(&NurvRtSetEventCallback) setEventCallback_ = nullptr;
    decltype(&NurvRtGetModuleInfo_4) getModuleInfo4_ = nullptr;
    decltype(&NurvRtSetConfigItems) setConfigItems_ = nullptr;
};

}  // namespace kyd
