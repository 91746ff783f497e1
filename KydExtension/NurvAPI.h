#pragma once
// Access to one VCI runtime through its bound library: the one connection it holds, status checks
// with the runtime's failure texts, and the runtime's records as value trees.
//
// Construction constructs the runtime (a null library throws "NURV DLL Interface invalid.");
// destruction destructs it and does not disconnect. Every non-zero status that is checked throws
// std::runtime_error with the text of NurvErrorText. Serial number texts convert with ParseSerial.
// One NurvAPI belongs to one request or one trigger-switch manager.
#include <cstdint>
#include <memory>
#include <string>

#include "KydExtension/NurvDLL.h"
#include "outside/Valdex/COtxValue.h"

namespace kyd {

// The runtime's text for a status, "Unknown NURV Error" for one it does not list.
std::string NurvErrorText(NurvStatus status);

class NurvAPI {
public:
    explicit NurvAPI(std::shared_ptr<NurvDLLInterface> library);
    virtual ~NurvAPI();
    NurvAPI(const NurvAPI&) = delete;
    NurvAPI& operator=(const NurvAPI&) = delete;

    virtual void connect(const std::string& serial, std::uint32_t interfaceId);
    // With the master profile ("Owner=Master"), which setConfigItems needs.
    virtual void connectAsMaster(const std::string& serial, std::uint32_t interfaceId);
    virtual void disconnect();
    // Lists of {"name", "date", "version"}.
    virtual COtxValue getAppsVCI();
    virtual COtxValue getAppsPC();
    // [PC list, VCI list] of {"name", "date", "version", "branch"}; only entries named product
    // (all for an empty product).
    virtual COtxValue getVersionInfo(const std::string& product);
    // {serial text: {"interface", "type", "state"}}.
    virtual COtxValue getModules();
    virtual void setEventCallback(std::uint32_t eventType, NurvEventCallback callback, void* context);
    virtual COtxValue getVCIAliasName(const std::string& serial);
    // Stores alias as item 34 over the master connection.
    virtual bool setConfigItems(const std::string& serial, const std::string& alias);

    static void checkError(NurvStatus status);

private:
    std::shared_ptr<NurvDLLInterface> library_;
    std::uint32_t serial_ = 0;
    NurvHandle handle_ = 0;
};

// The module of serial in a module map: {"interface", "state"} as integers. Throws
// "VCI: " + serial + " not found" when serial is not a key.
struct ModuleState {
    std::uint32_t interfaceId = 0;
    std::int64_t state = 0;
    bool usable() const { return state == 1 || state == 2; }
};
ModuleState FindModule(const COtxValue& modules, const std::string& serial);

}  // namespace kyd
