#pragma once
// The state behind a management object: the selected supplier (its loaded library), the
// selected module and the event thread. Shared by the management object, the module interfaces
// it hands out and the event thread, so that none of them outlives what it uses.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/Quorra/CManagement.h"
#include "outside/pdu/PduApiBinding.h"

namespace ComInterface {

class ManagementCore : public std::enable_shared_from_this<ManagementCore> {
public:
    explicit ManagementCore(std::weak_ptr<CPDUEventListener> listener);

    // Releases the supplier and ends the event thread. Called by the management object's
    // destructor, possibly on the event thread itself (which then ends after the current
    // delivery).
    void shutdown();

    void getSuppliers(std::list<SupplierRecord>& records, const std::string& rootFile);
    void selectSupplier(const std::string& shortName, const std::string& options);
    void releaseSupplier();
    CModuleList getModules(int typeId);
    std::string selectedModuleName();
    std::shared_ptr<DefaultInterface> selectModule(const std::string& name);
    void releaseModule();
    std::shared_ptr<DefaultInterface> defaultInterface();

    // Operations of the module interface of selection number `selection`; each throws
    // "Module not selected" when that selection has ended.
    uint32_t batteryVoltage(uint64_t selection);
    void setEthernet(uint64_t selection, bool on);
    bool ethernetActive(uint64_t selection);
    COtxValue properties(uint64_t selection);

    // CManagement::SendRequest.
    std::vector<uint8_t> sendRequest(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout);

private:
    struct Module {
        UNUM32 hMod = 0;
        std::string name;
        UNUM32 typeId = 0;
        uint64_t selection = 0;
        bool ethernetOn = false;
        UNUM32 link = PDU_HANDLE_UNDEF;  // the ComLogicalLink of requests, made on first use
    };
    // An entry of the implementation's module list.
    struct ModuleId {
        UNUM32 hMod = 0;
        std::optional<std::string> name;  // none when the implementation names no module
        UNUM32 typeId = 0;
        T_PDU_STATUS status{};
    };
    struct Session {
        std::string shortName;
        std::unique_ptr<vorm::pdu::PduApiBinding> pdu;
        std::map<std::string, UNUM32> ioCtlIds;
        std::optional<Module> module;
    };

    // Under lock_.
    Session& session();
    Module& selected(uint64_t selection);
    std::vector<ModuleId> moduleIds();  // PDUGetModuleIds
    UNUM32 ioCtlId(const char* name);
    T_PDU_ERROR disconnectModule();  // ends the selection whatever the implementation says
    UNUM32 objectId(T_PDU_OBJT type, const char* name);
    UNUM32 requestLink(Module& module);  // connected, communication started
    void closeLink(Module& module);
    void closeSession();

    // Starts the event thread with the first supplier; it then runs until shutdown.
    void startEvents();
    // The D-PDU API event callback; the API tag is the core.
    static void onPduEvent(T_PDU_EVT_DATA event, UNUM32 hMod, UNUM32 hCLL, void* cllTag, void* apiTag);
    // The callback of request links: wakes a request waiting for its response.
    static void onLinkEvent(T_PDU_EVT_DATA event, UNUM32 hMod, UNUM32 hCLL, void* cllTag, void* apiTag);
    void wake();
    void runEvents();
    std::vector<std::shared_ptr<PDUEventItem>> drainEvents();
    void deliver(const std::vector<std::shared_ptr<PDUEventItem>>& items);

    const std::weak_ptr<CPDUEventListener> listener_;

    std::mutex requestLock_;  // one request at a time; taken before lock_
    std::mutex lock_;         // the session and every D-PDU API call
    std::unique_ptr<Session> session_;
    uint64_t selections_ = 0;

    std::mutex eventLock_;  // the two flags and the thread below; never held while calling out
    std::condition_variable eventWake_;
    bool eventsPending_ = false;
    bool stopping_ = false;
    std::thread eventThread_;

    std::mutex linkLock_;  // linkEvents_; never held while calling out
    std::condition_variable linkWake_;
    uint64_t linkEvents_ = 0;
};

// "<call> failed: D-PDU API status 0x<status>".
std::string pduFailure(const std::string& call, T_PDU_ERROR status);

}  // namespace ComInterface
