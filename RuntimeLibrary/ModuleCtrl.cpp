/*
 * Turns Module requests into calls on one management object and sends the communication
 * interface's events to the host. Registration through SupportedCommands creates that object;
 * after it a supplier is selected, then a module, and release runs the other way round. Requests
 * hold the controller mutex while they use the management object. Selecting a module also starts
 * the battery monitor, which sends voltage events on its own until the module is released. Event
 * callbacks bypass the mutex and need only the weak reference to the host.
 */
#include "RuntimeLibrary/ModuleCtrl.h"

#include <stdexcept>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "extension/ExtensionVersion.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace vorm {

// In this file only the keys matter: OnModuleStatusChange forwards a code found here as a number
// and never sends the text. Adding a key therefore makes one more state reach the host.
const std::map<int, std::string> ModuleStatusNames{
    {0x8060, "Ready"}, {0x8061, "Not Ready"}, {0x8062, "Not Available"}, {0x8063, "Available"}};

// As with the module states, the keys select which errors OnError forwards.
const std::map<int, std::string> ErrorEventCodes{{0x106, "VCI Communication Lost"}};

// The threshold and poll period are declared before monitor_ in the class, so they already hold
// 250 and 3 when the monitor is built from them. Moving them below it would hand over unset
// values.
ModuleCtrl::ModuleCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands, const std::string& docRoot,
                       const std::string& pduOptions)
    : host_(commands),
      docRoot_(docRoot),
      pduOptions_(pduOptions),
      monitor_(changeThreshold_, std::chrono::seconds(pollPeriod_)) {
    vormextension::ExtensionVersion::addVersion(ComInterface::GetComponentName(), ComInterface::GetComponentVersion(),
                                                ComInterface::GetComponentDate(), commands);
}

ModuleCtrl::~ModuleCtrl() {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::~ModuleCtrl") << "done";
    // The monitor goes first because it watches an interface obtained from the management object
    // dropped next.
    StopBatteryMonitor();
    management_.reset();
}

// The management object is created here and not in the constructor because shared_from_this()
// needs a shared_ptr that already owns the controller. If the creation throws, the once flag stays
// unset and the next call tries again.
std::list<std::string> ModuleCtrl::SupportedCommands() {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::SupportedCommands") << "";
    static const std::list<std::string> names{GetSuppliersRequest,      SelectSupplierRequest, ReleaseSupplierRequest,
                                              GetModulesRequest,        SelectModuleRequest,   ReleaseModuleRequest,
                                              ReadBatteryVoltageRequest};
    // Once only: a second management object would drop the selected supplier and module.
    std::call_once(managementCreated_,
                   [this] { management_ = ComInterface::CreateManagementObject(shared_from_this(), docRoot_); });
    return names;
}

COtxValue ModuleCtrl::Command(const std::string& name, const COtxValue&, const COtxValue& parameters) {
    // The mutex is not recursive: code reached from here must call ReleaseSupplierLocked, as
    // ReleaseSupplier would lock a second time.
    std::lock_guard held(lock_);
    if (name == GetSuppliersRequest) return GetSuppliers(parameters);
    if (name == SelectSupplierRequest) return SelectSupplier(parameters);
    if (name == ReleaseSupplierRequest) return ReleaseSupplierLocked(parameters);
    if (name == GetModulesRequest) return GetModules(parameters);
    if (name == SelectModuleRequest) return SelectModule(parameters);
    if (name == ReleaseModuleRequest) return ReleaseModule(parameters);
    if (name == ReadBatteryVoltageRequest) return VormGetBatteryVoltage(parameters);
    throw std::runtime_error("Internal error - no such request: " + name);
}

COtxValue ModuleCtrl::ReleaseSupplier(const COtxValue& parameters) {
    std::lock_guard held(lock_);
    if (!management_) {  // never registered: nothing was selected
        StopBatteryMonitor();
        return COtxString("");
    }
    return ReleaseSupplierLocked(parameters);
}

// Gives requests a clear error instead of a null dereference when they come before
// SupportedCommands has created the object.
ComInterface::CManagement& ModuleCtrl::Management() {
    if (!management_) throw std::runtime_error("No D-PDU API management");
    return *management_;
}

COtxValue ModuleCtrl::GetSuppliers(const COtxValue&) {
    std::list<ComInterface::SupplierRecord> records;
    // Traced before the library is asked, with the size of the (empty) list handed to it.
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::GetSuppliers") << "records: " << records.size();
    Management().GetSuppliers(records, "");
    OTX::ValueList result;
    for (const ComInterface::SupplierRecord& record : records) result.push_back(SupplierToValue(record));
    return COtxList(std::move(result));
}

COtxValue ModuleCtrl::SelectSupplier(const COtxValue& parameters) {
    const std::string shortName = OTX::GetParameter(parameters, "libraryShortName", OTX::StringType).String();
    // The runtime's own options come first, followed directly by the request's text.
    const std::string options = pduOptions_ + OTX::GetParameter(parameters, "libraryOptions", OTX::StringType).String();
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::SelectSupplier") << shortName << " " << options;
    Management().SelectSupplier(shortName, options);
    return COtxString(shortName);
}

// Expects lock_ to be held. The module is released before the supplier it belongs to.
COtxValue ModuleCtrl::ReleaseSupplierLocked(const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::ReleaseSupplier") << "";
    try {
        ReleaseModule(parameters);
    } catch (const std::exception&) {
        // No module selected, or it could not be released: the supplier goes all the same.
    }
    // Without a management object the exception raised inside the try is swallowed, but this call
    // raises it again; ReleaseSupplier therefore tests for that case beforehand.
    Management().ReleaseSupplier();
    return COtxString("");
}

COtxValue ModuleCtrl::GetModules(const COtxValue&) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::GetModules") << "";
    const ComInterface::CModuleList modules = Management().GetModules(-1);
    OTX::ValueList result;
    for (unsigned i = 0; i < modules.Size(); ++i) result.push_back(ModuleToValue(modules.ModuleData(i)));
    return COtxList(std::move(result));
}

// Selects the module, reads its properties, activates DoIP unless "activateDoIP" is false, and
// last starts the monitor. The answer carries the properties as they were before the activation.
COtxValue ModuleCtrl::SelectModule(const COtxValue& parameters) {
    const std::string moduleName = OTX::GetParameter(parameters, "moduleName", OTX::StringType).String();
    const bool activate =
        OTX::GetOptionalParameter(parameters, "activateDoIP", COtxBool(true), OTX::BooleanType).Bool();
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::SelectModule") << parameters;
    Management().SelectModule(moduleName);

    COtxValue properties;
    const std::shared_ptr<ComInterface::DefaultInterface> interface = Management().GetDefaultInterface();
    if (!interface) {
        // An empty map keeps "interfaceProperties" a map in the answer when there is no default
        // interface.
        properties = COtxMap();
    } else {
        properties = interface->GetProperties();
        if (activate) {
            try {
                interface->ActivateDoIP();
            } catch (const COtxException& e) {
                // DoIP is optional for a module, so this failure is only logged and the selection
                // goes on.
                VORM_LOG_OBJ(Vorm::logDEBUG, "ModuleCtrl::SelectModule") << "Ethernet not supported " << e;
            }
        }
    }
    // Also reached with an empty interface, which the monitor's Start then receives.
    StartBatteryMonitor(interface);
    return COtxMap(
        {{COtxString("moduleName"), COtxString(moduleName)}, {COtxString("interfaceProperties"), properties}});
}

COtxValue ModuleCtrl::ReleaseModule(const COtxValue&) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::ReleaseModule") << "";
    // Stopped before the check below can throw, so polling ends even when no module is selected,
    // and before the interface it polls is released.
    StopBatteryMonitor();
    const std::shared_ptr<ComInterface::DefaultInterface> interface = Management().GetDefaultInterface();
    // A direct "ReleaseModule" request reports this error, while ReleaseSupplierLocked ignores it.
    if (!interface) throw std::runtime_error("Module not selected");
    if (interface->IsDoIPActive()) {
        try {
            interface->DeactivateDoIP();
        } catch (const COtxException& e) {
            VORM_LOG_OBJ(Vorm::logDEBUG, "ModuleCtrl::ReleaseModule") << "Ethernet not supported " << e;
        }
    }
    // Read before the release, because the answer names the module that was selected until now.
    const std::string name = Management().GetSelectedModuleName();
    Management().ReleaseModule();
    return COtxString(name);
}

// Asks the interface directly, so the answer is a fresh reading and does not depend on the monitor
// or its change threshold.
COtxValue ModuleCtrl::VormGetBatteryVoltage(const COtxValue&) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::VormGetBatteryVoltage") << "";
    const std::shared_ptr<ComInterface::DefaultInterface> interface = Management().GetDefaultInterface();
    if (!interface) throw std::runtime_error("No default interface selected");
    return COtxInt(static_cast<long long>(interface->GetBatteryVoltage()));
}

void ModuleCtrl::StartBatteryMonitor(const std::shared_ptr<ComInterface::DefaultInterface>& interface) {
    // A monitor still running from an earlier selection is stopped and started anew; each
    // monitor watches the selection it was started for.
    monitor_.Start(interface, [host = host_](uint32_t voltage) {
        // The callback holds a copy of the weak reference and not the controller, so it neither
        // prolongs the host's life nor touches controller state. Once the host is gone,
        // GetHostInterface throws out of the callback. The id is 0 because no request belongs to
        // the event.
        GetHostInterface(host)->sendResponse(vormextension::Event, BatteryVoltageEvent, COtxInt(0),
                                             COtxInt(static_cast<long long>(voltage)));
    });
}

// Also called when no monitor may be running, as from the destructor or a release without a
// selection.
void ModuleCtrl::StopBatteryMonitor() { monitor_.Stop(); }

void ModuleCtrl::Event(const std::shared_ptr<ComInterface::PDUEventItem>& item, bool reported, const std::string& event,
                       const COtxValue& value) {
    if (!item) return;
    // Unlike GetHostInterface this does not throw when the host is gone, so a late event ends as a
    // log line and not as an exception in the library's callback. The local reference keeps the
    // host alive during the send.
    const std::shared_ptr<vormextension::CommandInterface> host = host_.lock();
    if (host && reported) {
        host->sendResponse(vormextension::Event, event, COtxInt(0), value);
    } else {
        VORM_LOG_OBJ(Vorm::logINFO, "ModuleCtrl::Event") << *item << " ignored";
    }
}

// General events are dropped without even a log line; only the three callbacks below report.
void ModuleCtrl::OnEvent(std::shared_ptr<ComInterface::PDUEventItem>) {}

void ModuleCtrl::OnModuleListChange(std::shared_ptr<ComInterface::PDUEventItem> item) {
    // The item is tested here too, because the arguments are evaluated before Event can return on
    // an empty one.
    Event(item, item && item->Code() == ModuleListChangeCode, ModuleListChangeEvent, COtxString(""));
}

// Code 0x8061 is a key of ModuleStatusNames and goes out as the integer 32865; 0x8064 is not, so
// Event only logs it as ignored. The 0 for an empty item is never sent.
void ModuleCtrl::OnModuleStatusChange(std::shared_ptr<ComInterface::PDUEventItem> item) {
    Event(item, item && ModuleStatusNames.count(item->Code()), ModuleStatusChangeEvent,
          COtxInt(item ? item->Code() : 0));
}

void ModuleCtrl::OnError(std::shared_ptr<ComInterface::PDUEventItem> item) {
    // Code 0x106 goes out as the integer 262; other codes are only logged.
    Event(item, item && ErrorEventCodes.count(item->Code()), ErrorEvent, COtxInt(item ? item->Code() : 0));
}

COtxValue ModuleCtrl::SupplierToValue(const ComInterface::SupplierRecord& record) {
    // A key the library left out becomes an empty string, so each supplier has all three members
    // in the answer.
    const auto text = [&](const char* key) {
        const auto it = record.find(key);
        return COtxString(it == record.end() ? std::string() : it->second);
    };
    return COtxMap({{COtxString("name"), text("ShortName")},
                    {COtxString("description"), text("Description")},
                    {COtxString("supplier"), text("SupplierName")}});
}

// Type and status stay numeric, so the host has to interpret the codes itself, as it does for
// status events.
COtxValue ModuleCtrl::ModuleToValue(const ComInterface::CModuleData& data) {
    return COtxMap({{COtxString("type"), COtxInt(static_cast<long long>(data.TypeId()))},
                    {COtxString("name"), COtxString(data.Name())},
                    {COtxString("status"), COtxInt(static_cast<long long>(data.Status()))},
                    {COtxString("selected"), COtxBool(data.Selected())}});
}

}  // namespace vorm
