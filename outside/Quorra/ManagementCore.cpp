/*
 * Drives one D-PDU API implementation at a time on behalf of the management object and its module
 * interfaces. Selecting a supplier loads its library and constructs the API; selecting a module
 * connects it and gives the selection a number, which module interfaces present again with each
 * operation. Events take another path: the implementation's callback sets a flag, and the event
 * thread wakes, copies the waiting items under lock_ and passes them to the listener with no lock
 * held. lock_ guards the session and the API calls, while eventLock_ guards just the event flags
 * and the thread handle, so a callback can arrive during an API call without deadlock.
 */
#include "outside/Quorra/ManagementCore.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "outside/Quorra/ModuleInterface.h"
#include "outside/Quorra/RootDescription.h"
#include "outside/Skarn/CLog.h"

#define QUORRA_LOG(level, function) VORM_LOG_TO(::Vorm::logPDU, level, ::Vorm::sourceName(__FILE__), function)

namespace ComInterface {

namespace {

// Pin of the DLC that switches the Ethernet activation line (ISO 13400-4).
constexpr UNUM32 EthernetActivationPin = 8;
// Bound on the items taken from one queue per wake-up, against an implementation whose queue
// never runs empty.
constexpr int MaxItemsPerDrain = 4096;

// Stops at the first zero or after 64 characters, because a name that fills the whole field has no
// terminator. The parameter is a reference to the array, so sizeof gives 64 and not the size of a
// pointer.
std::string fromVersionText(const CHAR8 (&field)[64]) {
    std::size_t length = 0;
    while (length < sizeof field && field[length]) ++length;
    return std::string(field, length);
}

}  // namespace

// The status is padded to two hex digits: a status of 5 gives "<call> failed: D-PDU API status
// 0x05". A full 32-bit value needs 11 characters with its terminator, which fits the buffer.
std::string pduFailure(const std::string& call, T_PDU_ERROR status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(status));
    return call + " failed: D-PDU API status " + code;
}

ManagementCore::ManagementCore(std::weak_ptr<CPDUEventListener> listener) : listener_(std::move(listener)) {}

// Does nothing when the thread already runs, so each supplier selection may call it, nor once
// shutdown has set stopping_. The thread's function holds a shared_ptr to the core, which
// therefore lives at least until runEvents returns.
void ManagementCore::startEvents() {
    std::lock_guard held(eventLock_);
    if (eventThread_.joinable() || stopping_) return;
    eventThread_ = std::thread([self = shared_from_this()] { self->runEvents(); });
}

void ManagementCore::shutdown() {
    {
        // The session closes before the thread is stopped, in a scope of its own: a drain in
        // progress needs lock_ to finish, so lock_ must be free again before the join below.
        std::lock_guard held(lock_);
        closeSession();
    }
    std::thread thread;
    {
        std::lock_guard held(eventLock_);
        stopping_ = true;
        // Moved out under eventLock_ but joined after it is released, since the event thread must
        // take that lock to see stopping_. A second call finds no joinable thread and returns.
        thread = std::move(eventThread_);
    }
    eventWake_.notify_all();
    if (!thread.joinable()) return;
    // A thread cannot join itself, and destroying a joinable std::thread would terminate the
    // process, hence the detach. The thread's own shared_ptr keeps the core valid while the
    // current delivery ends.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the listener let go of us from inside a delivery
    } else {
        thread.join();
    }
}

// ---- suppliers ----

void ManagementCore::getSuppliers(std::list<SupplierRecord>& records, const std::string& rootFile) {
    // Runs without lock_, as it reads the description file and touches nothing of the session.
    const std::string path = rootFile.empty() ? rootDescriptionFile() : rootFile;
    for (const RootEntry& entry : readRootDescription(path)) {
        SupplierRecord record{{"ShortName", entry.shortName}};
        // An element absent from the entry leaves its key out, so a caller can tell absent from
        // empty.
        if (entry.description) record["Description"] = *entry.description;
        if (entry.supplierName) record["SupplierName"] = *entry.supplierName;
        records.push_back(std::move(record));
    }
}

void ManagementCore::selectSupplier(const std::string& shortName, const std::string& options) {
    const std::string path = rootDescriptionFile();
    // Looked up before anything is released, so an unknown name leaves the current supplier
    // selected. If several entries share the short name, the last one is taken.
    std::optional<RootEntry> found;
    for (RootEntry& entry : readRootDescription(path))
        if (entry.shortName == shortName) found = std::move(entry);
    if (!found) throw std::runtime_error("Unknown D-PDU API: " + shortName);

    startEvents();
    std::lock_guard held(lock_);
    // From here on the old supplier is gone: a failure in any later step leaves no supplier
    // selected. The new session stays in a local variable until construction and registration have
    // both succeeded.
    closeSession();
    auto next = std::make_unique<Session>();
    next->shortName = shortName;
    next->pdu = std::make_unique<vorm::pdu::PduApiBinding>(vorm::pdu::libraryPath(found->libraryFile));
    if (!next->pdu->complete()) {
        std::string names;
        for (const std::string& name : next->pdu->missing()) names += " " + name;
        throw std::runtime_error("D-PDU API " + next->pdu->path() + " lacks" + names);
    }
    // PDUConstruct takes a writable, zero-terminated text, so the options are copied into a buffer
    // of their own.
    std::vector<CHAR8> optionText(options.begin(), options.end());
    optionText.push_back('\0');
    const auto& fn = next->pdu->functions();
    // The core's address is the API tag, which onPduEvent casts back. It is a raw pointer and
    // holds no ownership, so PDUDestruct has to run before the core is destroyed; shutdown sees to
    // that.
    T_PDU_ERROR status = fn.PDUConstruct(optionText.data(), this);
    if (status != PDU_STATUS_NOERROR) {
        fn.PDUDestruct();  // an implementation may keep state after a failed construction
        throw std::runtime_error(pduFailure("PDUConstruct", status));
    }
    // With both handles undefined this covers the events that belong to no module; selectModule
    // registers for those of the connected module.
    status = fn.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &ManagementCore::onPduEvent);
    if (status != PDU_STATUS_NOERROR) {
        // Must come before the throw, because unwinding destroys the new session and with it the
        // library binding.
        fn.PDUDestruct();
        throw std::runtime_error(pduFailure("PDURegisterEventCallback", status));
    }
    session_ = std::move(next);
    QUORRA_LOG(Vorm::logINFO, "ComInterface::CManagement::SelectSupplier")
        << shortName << " selected from " << session_->pdu->path();
}

void ManagementCore::releaseSupplier() {
    std::lock_guard held(lock_);
    closeSession();
}

// Needs lock_ held. The order is fixed: module, then PDUDestruct, then the library, since the
// first two still call into it. A failing PDUDestruct is logged and the session ends all the same.
void ManagementCore::closeSession() {
    if (!session_) return;
    disconnectModule();
    const T_PDU_ERROR status = session_->pdu->functions().PDUDestruct();
    if (status != PDU_STATUS_NOERROR)
        QUORRA_LOG(Vorm::logWARNING, "ComInterface::CManagement::ReleaseSupplier") << pduFailure("PDUDestruct", status);
    QUORRA_LOG(Vorm::logINFO, "ComInterface::CManagement::ReleaseSupplier") << session_->shortName << " released";
    session_.reset();  // unloads the library
}

ManagementCore::Session& ManagementCore::session() {
    if (!session_) throw std::runtime_error("No supplier selected");
    return *session_;
}

// ---- modules ----

std::vector<ManagementCore::ModuleId> ManagementCore::moduleIds() {
    // Throws "No supplier selected" without a session, so callers may use session_ directly once
    // this method has returned.
    const auto& fn = session().pdu->functions();
    PDU_MODULE_ITEM* list = nullptr;
    const T_PDU_ERROR status = fn.PDUGetModuleIds(&list);
    if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUGetModuleIds", status));
    const auto destroy = [&fn](PDU_MODULE_ITEM* item) { fn.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)); };
    // Hands the list back to the implementation on every way out, also when copying a name throws.
    // The names are copied into strings because they belong to that list.
    const std::unique_ptr<PDU_MODULE_ITEM, decltype(destroy)> owned(list, destroy);
    std::vector<ModuleId> modules;
    for (UNUM32 i = 0; list && list->pModuleData && i < list->NumEntries; ++i) {
        const PDU_MODULE_DATA& m = list->pModuleData[i];
        ModuleId& entry = modules.emplace_back();
        entry.hMod = m.hMod;
        // A module without a name keeps an empty optional, which selectModule cannot match even
        // when asked for "". getModules shows such a module with an empty name.
        if (m.pVendorModuleName) entry.name = m.pVendorModuleName;
        entry.typeId = m.ModuleTypeId;
        entry.status = m.ModuleStatus;
    }
    return modules;
}

CModuleList ManagementCore::getModules(int typeId) {
    std::lock_guard held(lock_);
    std::vector<CModuleData> modules;
    for (const ModuleId& m : moduleIds()) {
        // -1 is tested before the cast, which would turn it into 4294967295 and compare it as an
        // ordinary type.
        if (typeId != -1 && m.typeId != static_cast<UNUM32>(typeId)) continue;
        const bool selected = session_->module && session_->module->hMod == m.hMod;
        modules.emplace_back(m.name.value_or(""), m.typeId, m.status, selected);
    }
    return CModuleList(std::move(modules));
}

std::string ManagementCore::selectedModuleName() {
    std::lock_guard held(lock_);
    return session_ && session_->module ? session_->module->name : std::string();
}

std::shared_ptr<DefaultInterface> ManagementCore::selectModule(const std::string& name) {
    std::lock_guard held(lock_);
    // Found before the current module is disconnected, so an unknown name leaves the selection as
    // it was.
    std::optional<Module> wanted;
    for (const ModuleId& m : moduleIds()) {
        if (m.name == name) {
            wanted = Module{m.hMod, name, m.typeId, 0, false};
            break;
        }
    }
    if (!wanted) throw std::runtime_error("Unknown module: " + name);
    Session& s = session();
    // Selecting the connected module again keeps its connection and its number, so interfaces
    // handed out before remain usable.
    if (s.module && s.module->hMod == wanted->hMod)
        return std::make_shared<ModuleInterface>(shared_from_this(), s.module->selection);
    disconnectModule();
    const auto& fn = s.pdu->functions();
    T_PDU_ERROR status = fn.PDUModuleConnect(wanted->hMod);
    if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUModuleConnect " + name, status));
    // A failure here is just logged: the module is connected and stays selected.
    status = fn.PDURegisterEventCallback(wanted->hMod, PDU_HANDLE_UNDEF, &ManagementCore::onPduEvent);
    if (status != PDU_STATUS_NOERROR)
        QUORRA_LOG(Vorm::logWARNING, "ComInterface::CManagement::SelectModule")
            << pduFailure("PDURegisterEventCallback", status);
    // The counter belongs to the core and not to the session, so numbers do not repeat after a
    // change of supplier. Selecting A, B and A again gives 1, 2 and 3, and an interface from the
    // first selection does not revive with the third.
    wanted->selection = ++selections_;
    s.module = wanted;
    QUORRA_LOG(Vorm::logINFO, "ComInterface::CManagement::SelectModule") << name << " connected";
    wake();  // events of the module may already wait
    return std::make_shared<ModuleInterface>(shared_from_this(), wanted->selection);
}

T_PDU_ERROR ManagementCore::disconnectModule() {
    if (!session_ || !session_->module) return PDU_STATUS_NOERROR;
    // The request link belongs to the module, so it is closed while the module is still connected.
    closeLink(*session_->module);
    // A copy, because reset() destroys the original while its handle and name are still needed for
    // the call and the log.
    const Module module = *session_->module;
    session_->module.reset();
    const T_PDU_ERROR status = session_->pdu->functions().PDUModuleDisconnect(module.hMod);
    if (status == PDU_STATUS_NOERROR) {
        QUORRA_LOG(Vorm::logINFO, "ComInterface::CManagement::ReleaseModule") << module.name << " disconnected";
    } else {
        QUORRA_LOG(Vorm::logWARNING, "ComInterface::CManagement::ReleaseModule")
            << pduFailure("PDUModuleDisconnect " + module.name, status);
    }
    return status;
}

void ManagementCore::releaseModule() {
    std::lock_guard held(lock_);
    if (!session_ || !session_->module) throw std::runtime_error("Module not selected");
    // Copied for the error text, since disconnectModule destroys the module.
    const std::string name = session_->module->name;
    // The selection ends also when the implementation refuses: its module is no longer ours.
    if (const T_PDU_ERROR status = disconnectModule())
        throw std::runtime_error(pduFailure("PDUModuleDisconnect " + name, status));
}

std::shared_ptr<DefaultInterface> ManagementCore::defaultInterface() {
    std::lock_guard held(lock_);
    if (!session_ || !session_->module) return nullptr;
    return std::make_shared<ModuleInterface>(shared_from_this(), session_->module->selection);
}

// ---- the module interface ----

ManagementCore::Module& ManagementCore::selected(uint64_t selection) {
    // Compares the selection number and not the handle, so an interface ends with its selection
    // even if the same module is connected again later. The returned reference holds only under
    // lock_ and until the module is disconnected.
    if (!session_ || !session_->module || session_->module->selection != selection)
        throw std::runtime_error("Module not selected");
    return *session_->module;
}

UNUM32 ManagementCore::ioCtlId(const char* name) {
    Session& s = session();
    // Ids are looked up by name once per session and kept there, because another implementation
    // may number them differently. PDU_ID_UNDEF is kept like any other result, and callers test
    // for it.
    const auto known = s.ioCtlIds.find(name);
    if (known != s.ioCtlIds.end()) return known->second;
    const UNUM32 id = objectId(PDU_OBJT_IO_CTRL, name);
    s.ioCtlIds[name] = id;
    return id;
}

uint32_t ManagementCore::batteryVoltage(uint64_t selection) {
    std::lock_guard held(lock_);
    const Module& module = selected(selection);
    const UNUM32 id = ioCtlId(PDU_IOCTL_READ_VBATT);
    if (id == PDU_ID_UNDEF) throw std::runtime_error("Battery voltage not supported");
    const auto& fn = session_->pdu->functions();
    PDU_DATA_ITEM* out = nullptr;
    const T_PDU_ERROR status = fn.PDUIoCtl(module.hMod, PDU_HANDLE_UNDEF, id, nullptr, &out);
    if (status != PDU_STATUS_NOERROR)
        throw std::runtime_error(pduFailure(std::string("PDUIoCtl ") + PDU_IOCTL_READ_VBATT, status));
    // The item is checked and its value copied before it is destroyed. The throw for an unusable
    // item comes after that, so the item is given back on both paths.
    const bool valid = out && out->ItemType == PDU_IT_IO_UNUM32 && out->pData;
    const uint32_t voltage = valid ? *static_cast<const UNUM32*>(out->pData) : 0;
    if (out) fn.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(out));
    if (!valid) throw std::runtime_error(std::string(PDU_IOCTL_READ_VBATT) + " gave no voltage");
    return voltage;
}

void ManagementCore::setEthernet(uint64_t selection, bool on) {
    std::lock_guard held(lock_);
    Module& module = selected(selection);
    const UNUM32 id = ioCtlId(PDU_IOCTL_SET_ETH_SWITCH_STATE);
    if (id == PDU_ID_UNDEF) throw COtxException(ErrorEthernetNotSupported, "Ethernet not supported");
    PDU_IO_ETH_SWITCH_STATE state{on ? 1u : 0u, EthernetActivationPin};
    PDU_DATA_ITEM input{PDU_IT_IO_ETH_SWITCH_STATE, &state};
    const T_PDU_ERROR status = session_->pdu->functions().PDUIoCtl(module.hMod, PDU_HANDLE_UNDEF, id, &input, nullptr);
    // An implementation may know the command and still refuse it for this module or pin; callers
    // get the same exception as for an unknown command.
    if (status == PDU_ERR_ID_NOT_SUPPORTED || status == PDU_ERR_VALUE_NOT_SUPPORTED)
        throw COtxException(ErrorEthernetNotSupported, "Ethernet not supported");
    if (status != PDU_STATUS_NOERROR)
        throw std::runtime_error(pduFailure(std::string("PDUIoCtl ") + PDU_IOCTL_SET_ETH_SWITCH_STATE, status));
    // Reached only on success, so a refused switch leaves the old state. ethernetActive returns
    // this flag without asking the module, and a new selection starts with it false.
    module.ethernetOn = on;
}

bool ManagementCore::ethernetActive(uint64_t selection) {
    std::lock_guard held(lock_);
    return selected(selection).ethernetOn;
}

COtxValue ManagementCore::properties(uint64_t selection) {
    std::lock_guard held(lock_);
    const Module& module = selected(selection);
    // Zeroed first, so that a field the implementation leaves alone reads as empty text or 0.
    PDU_VERSION_DATA version{};
    const T_PDU_ERROR status = session_->pdu->functions().PDUGetVersion(module.hMod, &version);
    if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUGetVersion", status));
    return COtxMap({
        {COtxString("name"), COtxString(module.name)},
        {COtxString("typeId"), COtxInt(module.typeId)},
        {COtxString("supplier"), COtxString(session_->shortName)},
        {COtxString("vendorName"), COtxString(fromVersionText(version.VendorName))},
        {COtxString("hwName"), COtxString(fromVersionText(version.HwName))},
        {COtxString("hwSerialNumber"), COtxInt(version.HwSerialNumber)},
        {COtxString("hwVersion"), COtxInt(version.HwVersion)},
        {COtxString("fwName"), COtxString(fromVersionText(version.FwName))},
        {COtxString("fwVersion"), COtxInt(version.FwVersion)},
        {COtxString("apiName"), COtxString(fromVersionText(version.PDUApiSwName))},
        {COtxString("apiVersion"), COtxInt(version.PDUApiSwVersion)},
    });
}

// ---- events ----

void ManagementCore::onPduEvent(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void* apiTag) {
    // Called on the implementation's thread: only wakes the event thread.
    static_cast<ManagementCore*>(apiTag)->wake();
}

// Takes eventLock_ but not lock_, because the implementation may call back while another thread
// holds lock_ inside an API call. Several wakes before the event thread runs merge into one pass.
void ManagementCore::wake() {
    {
        std::lock_guard held(eventLock_);
        eventsPending_ = true;
    }
    eventWake_.notify_all();
}

void ManagementCore::runEvents() {
    for (;;) {
        {
            std::unique_lock held(eventLock_);
            eventWake_.wait(held, [this] { return eventsPending_ || stopping_; });
            if (stopping_) return;
            // Cleared before draining: an event that arrives during the drain sets it again and
            // causes another pass, whereas clearing it afterwards could lose that event.
            eventsPending_ = false;
        }
        deliver(drainEvents());
    }
}

std::vector<std::shared_ptr<PDUEventItem>> ManagementCore::drainEvents() {
    std::vector<std::shared_ptr<PDUEventItem>> items;
    std::lock_guard held(lock_);
    if (!session_) return items;
    const auto& fn = session_->pdu->functions();
    // The undefined handle stands for the queue of events without a module. The connected module
    // has its own queue, so a pass takes at most 2 × 4096 items while it holds lock_.
    std::vector<UNUM32> queues{PDU_HANDLE_UNDEF};
    if (session_->module) queues.push_back(session_->module->hMod);
    for (const UNUM32 hMod : queues) {
        for (int n = 0; n < MaxItemsPerDrain; ++n) {
            PDU_EVENT_ITEM* item = nullptr;
            if (fn.PDUGetEventItem(hMod, PDU_HANDLE_UNDEF, &item) != PDU_STATUS_NOERROR || !item) break;
            // Both stay 0 for an item without data or of another type. The values are copied
            // because the item goes back to the implementation at the end of each round.
            int code = 0;
            UNUM32 extra = 0;
            if (item->pData) {
                if (item->ItemType == PDU_IT_STATUS)
                    code = static_cast<int>(*static_cast<const T_PDU_STATUS*>(item->pData));
                if (item->ItemType == PDU_IT_ERROR) {
                    const auto* error = static_cast<const PDU_ERROR_DATA*>(item->pData);
                    code = static_cast<int>(error->ErrorCodeId);
                    extra = error->ExtraErrorInfoId;
                }
                if (item->ItemType == PDU_IT_INFO) {
                    const auto* info = static_cast<const PDU_INFO_DATA*>(item->pData);
                    code = static_cast<int>(info->InfoCode);
                    extra = info->ExtraInfoData;
                }
            }
            items.push_back(
                std::make_shared<PDUEventItem>(item->ItemType, code, hMod, PDU_HANDLE_UNDEF, extra, item->Timestamp));
            fn.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        }
    }
    return items;
}

void ManagementCore::deliver(const std::vector<std::shared_ptr<PDUEventItem>>& items) {
    if (items.empty()) return;
    // Locked once for the whole batch, which keeps the listener alive until the last item. No lock
    // of the core is held here, so the listener may call the management object. Without a listener
    // the items are still logged.
    const std::shared_ptr<CPDUEventListener> listener = listener_.lock();
    for (const std::shared_ptr<PDUEventItem>& item : items) {
        QUORRA_LOG(Vorm::logTRACE, "ComInterface::CPDUEventListener") << *item;
        if (!listener) continue;
        try {
            // The order of the tests decides the operation: other information items, and status
            // items from the queue without a module, fall through to OnEvent.
            if (item->ItemType() == PDU_IT_INFO && item->Code() == PDU_INFO_MODULE_LIST_CHG) {
                listener->OnModuleListChange(item);
            } else if (item->ItemType() == PDU_IT_STATUS && item->Module() != PDU_HANDLE_UNDEF) {
                listener->OnModuleStatusChange(item);
            } else if (item->ItemType() == PDU_IT_ERROR) {
                listener->OnError(item);
            } else {
                listener->OnEvent(item);
            }
        } catch (const std::exception& e) {
            // Caught per item, so an exception from the listener neither ends the event thread nor
            // costs the remaining items their delivery.
            QUORRA_LOG(Vorm::logWARNING, "ComInterface::CPDUEventListener") << *item << ": " << e.what();
        }
    }
}

}  // namespace ComInterface
