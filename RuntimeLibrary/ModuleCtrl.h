#pragma once
// The "Module" controller: the D-PDU API implementations (suppliers) and the choice of one, the
// vehicle interface modules and the choice of one, the battery voltage of the chosen module
// (on request and by the battery monitor), and events of the communication interface.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "RuntimeLibrary/BatteryMonitor.h"
#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"
#include "outside/Quorra/CManagement.h"

namespace vorm {

// Module states reported by "ModuleStatusChangeEvent" (D-PDU API module status codes).
extern const std::map<int, std::string> ModuleStatusNames;
// Errors reported by "ErrorEvent" (D-PDU API error event codes).
extern const std::map<int, std::string> ErrorEventCodes;
// The information code reported by "ModuleListChangeEvent" (PDU_INFO_MODULE_LIST_CHG).
inline constexpr int ModuleListChangeCode = 0x8070;

class ModuleCtrl : public std::enable_shared_from_this<ModuleCtrl>,
                   public vormextension::CommandObjectInterface,
                   public ComInterface::CPDUEventListener {
public:
    // pduOptions: empty, or "docroot='" + docRoot + "'". Adds the version record of the
    // communication interface.
    ModuleCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands, const std::string& docRoot,
               const std::string& pduOptions);
    // Stops the battery monitor and drops the management object.
    ~ModuleCtrl() override;

    // The seven request names. The first call creates the management object, with this
    // controller as its listener; it is never replaced afterwards.
    std::list<std::string> SupportedCommands() override;
    // Serves one request under the controller mutex, so that Module requests run one at a time.
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    // "ReleaseSupplier" for the runtime object's destructor: waits for a Module request that
    // is still running (takes the controller mutex), then releases module and supplier.
    COtxValue ReleaseSupplier(const COtxValue& parameters);

    // The management object, for the runs of the "Sequence" controller; empty before
    // registration.
    std::shared_ptr<ComInterface::CManagement> GetManagement() const { return management_; }

    // Events of the communication interface; any thread, without the controller mutex.
    void OnEvent(std::shared_ptr<ComInterface::PDUEventItem> item) override;
    void OnModuleListChange(std::shared_ptr<ComInterface::PDUEventItem> item) override;
    void OnModuleStatusChange(std::shared_ptr<ComInterface::PDUEventItem> item) override;
    void OnError(std::shared_ptr<ComInterface::PDUEventItem> item) override;

private:
    COtxValue GetSuppliers(const COtxValue& parameters);
    COtxValue SelectSupplier(const COtxValue& parameters);
    COtxValue ReleaseSupplierLocked(const COtxValue& parameters);
    COtxValue GetModules(const COtxValue& parameters);
    COtxValue SelectModule(const COtxValue& parameters);
    COtxValue ReleaseModule(const COtxValue& parameters);
    COtxValue VormGetBatteryVoltage(const COtxValue& parameters);

    void StartBatteryMonitor(const std::shared_ptr<ComInterface::DefaultInterface>& interface);
    void StopBatteryMonitor();
    // Sends the event when the command interface exists and reported is true; otherwise logs
    // the item as ignored.
    void Event(const std::shared_ptr<ComInterface::PDUEventItem>& item, bool reported, const std::string& event,
               const COtxValue& value);
    ComInterface::CManagement& Management();

    static COtxValue SupplierToValue(const ComInterface::SupplierRecord& record);
    static COtxValue ModuleToValue(const ComInterface::CModuleData& data);

    const int32_t changeThreshold_ = 250;
    const int32_t pollPeriod_ = 3;  // seconds
    std::weak_ptr<vormextension::CommandInterface> host_;
    std::shared_ptr<ComInterface::CManagement> management_;
    std::once_flag managementCreated_;
    std::mutex lock_;
    const std::string docRoot_;
    const std::string pduOptions_;
    BatteryMonitor monitor_;
};

}  // namespace vorm
