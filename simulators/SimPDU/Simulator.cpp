/*
 * Answers the calls of a D-PDU API client from a text scenario instead of real hardware, through
 * one shared Simulator object. construct loads the scenario and starts a worker thread; destruct
 * joins that thread before reset drops the state. The API calls in between work under lock_, check
 * handles and arguments, and report through finish, which writes a line to the record file. post
 * puts an event into the queue of a link, a module or the system and leaves a notice, from which
 * run invokes the client's callback; getEventItem then hands the event over. The same thread
 * rereads the scenario file, and apply carries the differences into the live modules.
 */
#include "simulators/SimPDU/Simulator.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "simulators/SimPDU/IoCtl.h"
#include "simulators/SimPDU/Record.h"
#include "platform/text/Hex.h"

namespace simpdu {

namespace {

// Identifiers of the I/O controls are their positions in this list, counted from 1.
constexpr std::array<const char*, 23> IoCtlNames{PDU_IOCTL_RESET,
                                                 PDU_IOCTL_CLEAR_TX_QUEUE,
                                                 PDU_IOCTL_SUSPEND_TX_QUEUE,
                                                 PDU_IOCTL_RESUME_TX_QUEUE,
                                                 PDU_IOCTL_CLEAR_RX_QUEUE,
                                                 PDU_IOCTL_READ_VBATT,
                                                 PDU_IOCTL_SET_PROG_VOLTAGE,
                                                 PDU_IOCTL_READ_PROG_VOLTAGE,
                                                 PDU_IOCTL_GENERIC,
                                                 PDU_IOCTL_SET_BUFFER_SIZE,
                                                 PDU_IOCTL_START_MSG_FILTER,
                                                 PDU_IOCTL_STOP_MSG_FILTER,
                                                 PDU_IOCTL_CLEAR_MSG_FILTER,
                                                 PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES,
                                                 PDU_IOCTL_GET_CABLE_ID,
                                                 PDU_IOCTL_SEND_BREAK,
                                                 PDU_IOCTL_READ_IGNITION_SENSE_STATE,
                                                 PDU_IOCTL_CLEAR_TX_QUEUE_PENDING,
                                                 PDU_IOCTL_SET_ETH_SWITCH_STATE,
                                                 PDU_IOCTL_GET_ENTITY_STATUS,
                                                 PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE,
                                                 PDU_IOCTL_GET_ETH_PIN_OPTION,
                                                 PDU_IOCTL_VEHICLE_ID_REQUEST};

// Turns a name into its position plus one, so that zero is never handed out as an identifier.
// Inserting or reordering names in the list changes the identifiers that ioCtl receives and that
// scenarios use as keys for their outputs.
constexpr UNUM32 ioCtlId(std::string_view name) {
    // The string_view on the right makes this a comparison of characters, not of pointers, and
    // lets it run at compile time.
    for (std::size_t i = 0; i < IoCtlNames.size(); ++i)
        if (IoCtlNames[i] == name) return static_cast<UNUM32>(i + 1);
    return PDU_ID_UNDEF;
}

// Found at index 4, hence identifier 5; the Ethernet switch below is at index 18, hence 19. Both
// are derived from the names so that they follow the list when it changes.
constexpr UNUM32 IoCtlClearRxQueue = ioCtlId(PDU_IOCTL_CLEAR_RX_QUEUE);
constexpr UNUM32 IoCtlSetEthSwitchState = ioCtlId(PDU_IOCTL_SET_ETH_SWITCH_STATE);

// The one resource every module offers: UDS on a high-speed CAN at the two CAN pins. These are
// the bus type, protocol and pin types that PDUGetObjectId knows; no two share an id, so that a
// client that mixes them up is refused.
constexpr UNUM32 ResourceId = 1;

// An identifier is looked up together with its type, so the right number under the wrong type does
// not match.
struct ObjectName {
    T_PDU_OBJT type;
    const char* name;
    UNUM32 id;
};
constexpr ObjectName ObjectNames[] = {
    {PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN", 1},
    {PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2", 2},
    {PDU_OBJT_PINTYPE, "HI", 3},
    {PDU_OBJT_PINTYPE, "LOW", 4},
};

// PDU_ID_UNDEF for a name the simulator does not know.
UNUM32 objectId(T_PDU_OBJT type, std::string_view name) {
    // I/O controls have a numbering of their own that overlaps the ids of ObjectNames, which is
    // harmless because the type decides which table is searched.
    if (type == PDU_OBJT_IO_CTRL) return ioCtlId(name);
    for (const ObjectName& object : ObjectNames)
        if (object.type == type && object.name == name) return object.id;
    return PDU_ID_UNDEF;
}

// The reverse check of objectId: it accepts an id only under the type it was handed out for. Id 3,
// for instance, is known as a pin type but not as a protocol.
bool knownObject(T_PDU_OBJT type, UNUM32 id) {
    for (const ObjectName& object : ObjectNames)
        if (object.type == type && object.id == id) return true;
    return false;
}

// Resource data names the resource when its bus type, protocol and every pin type are known.
bool knownResource(const PDU_RSC_DATA& data) {
    if (!knownObject(PDU_OBJT_BUSTYPE, data.BusTypeId) || !knownObject(PDU_OBJT_PROTOCOL, data.ProtocolId))
        return false;
    // A count without an array is refused before the loop reads through the pointer. No pins at
    // all is accepted: the loop then has nothing to object to.
    if (data.NumPinData && !data.pDLCPinData) return false;
    for (UNUM32 i = 0; i < data.NumPinData; ++i)
        if (!knownObject(PDU_OBJT_PINTYPE, data.pDLCPinData[i].DLCPinTypeId)) return false;
    return true;
}

// Returns false when the file cannot be opened, leaving the text untouched, or when reading breaks
// off, in which case the text may hold a part of the file. An empty file is a success with an
// empty text.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The scenario file beside this library: its file name with the extension ".scenario" (so that
// two copies of the library under different names read scenarios of their own); empty when there
// is none.
std::string scenarioBesideLibrary() {
    Dl_info info{};
    // dladdr maps an address to the loaded object containing it, so passing this function's own
    // address yields the path of this library and not that of the client program.
    if (!::dladdr(reinterpret_cast<void*>(&scenarioBesideLibrary), &info) || !info.dli_fname) return std::string();
    std::filesystem::path path(info.dli_fname);
    // Replaces only the last extension: libsim.so becomes libsim.scenario, and libsim.so.1 becomes
    // libsim.so.scenario.
    path.replace_extension(".scenario");
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // no scenario.
    return std::filesystem::is_regular_file(path, error) ? path.string() : std::string();
}

// The path of "scenario='...'" in the option text, else of the scenario beside the library, else
// of $SIMPDU_SCENARIO.
std::string scenarioPath(const char* options) {
    // A null option text is legal and is treated like one without the key, because a std::string
    // must not be built from a null pointer.
    const std::string text = options ? options : "";
    const std::string key = "scenario='";
    const std::size_t start = text.find(key);
    if (start != std::string::npos) {
        const std::size_t end = text.find('\'', start + key.size());
        // For scenario='/tmp/a' the key starts at 0 and is 10 characters long, the closing quote
        // is at 16, so 16 - 0 - 10 = 6 characters are taken. Without a closing quote the option is
        // passed over and the next source is tried.
        if (end != std::string::npos) return text.substr(start + key.size(), end - start - key.size());
    }
    if (std::string beside = scenarioBesideLibrary(); !beside.empty()) return beside;
    const char* env = std::getenv("SIMPDU_SCENARIO");
    // With no source left the path is empty, which construct answers with a failure.
    return env ? env : "";
}

// Takes the array by reference so that sizeof gives its 64 bytes and not the size of a pointer; a
// field of another length does not compile.
void copyName(CHAR8 (&field)[64], const std::string& text) {
    std::memset(field, 0, sizeof field);
    // Copies at most 63 characters, so the last byte keeps the zero written by memset and a longer
    // name is cut but still terminated.
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

// The scenario's conflicts of a resource on the modules of the list.
std::vector<ResourceConflict> conflictsOn(const Scenario& scenario, UNUM32 resourceId, const PDU_MODULE_ITEM& modules) {
    // Stays empty both for a resource without conflicts and for one whose conflicts lie on modules
    // outside the client's list.
    std::vector<ResourceConflict> found;
    const auto listed = scenario.conflicts.find(resourceId);
    if (listed == scenario.conflicts.end()) return found;
    for (const ResourceConflict& conflict : listed->second)
        for (UNUM32 i = 0; i < modules.NumEntries; ++i)
            if (modules.pModuleData[i].hMod == conflict.hMod) {
                found.push_back(conflict);
                // One match is enough; without leaving the loop, a module that the client lists
                // twice would yield the same conflict twice.
                break;
            }
    return found;
}

// Puts a space before each value, so the result can be appended directly to a function name:
// args({1, 7}) gives " 1 7", and an empty list gives an empty text.
std::string args(std::initializer_list<UNUM32> values) {
    std::string text;
    for (UNUM32 v : values) text += " " + std::to_string(v);
    return text;
}

}  // namespace

// The static local is built on the first call, which C++ makes safe against concurrent first
// calls, and is destroyed when the process ends or the library is unloaded.
Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

// Covers a client that leaves without PDUDestruct: the thread must be joined first, since
// destroying a std::thread that is still joinable terminates the process.
Simulator::~Simulator() {
    std::unique_lock held(lock_);
    if (constructed_) {
        stopThread(held);
        reset();
    }
    // reset has replaced scenario_ and with it the record file name, so the name last used is put
    // back for the closing line. If nothing was ever recorded the name is empty and record does
    // nothing.
    scenario_.recordFile = lastRecordFile_;
    record("# unloaded");
}

// ---- helpers (under lock_) ----

T_PDU_ERROR Simulator::finish(const std::string& call, T_PDU_ERROR status) {
    // Written under the lock before the caller returns, so the record shows calls in the order in
    // which they finished. The status appears as a number, as in "PDUConnect 1 2 -> 0".
    record(call + " -> " + std::to_string(status));
    return status;
}

// Opens, appends and closes for each line, so that what is written survives a crash of the client
// and a scenario reload can switch to another file at any time. Failures are swallowed on purpose
// of the return paths: recording must not change what a call answers.
void Simulator::record(const std::string& line) {
    if (scenario_.recordFile.empty()) return;
    // Kept outside scenario_ because reset clears that one, while the destructor still needs the
    // name.
    if (lastRecordFile_ != scenario_.recordFile) lastRecordFile_ = scenario_.recordFile;
    const int fd = ::open(scenario_.recordFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    // Text and line break go out in a single write on a descriptor opened for appending, so that
    // lines of several processes sharing the file do not overwrite each other.
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Microseconds since construct, on a clock that changes of the system time do not move. The 32-bit
// result wraps to zero after 2^32 microseconds, about 71.6 minutes, so later events can carry
// smaller values.
UNUM32 Simulator::timestamp() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<UNUM32>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

Simulator::Module* Simulator::findModule(UNUM32 hMod) {
    const auto it = modules_.find(hMod);
    return it == modules_.end() ? nullptr : &it->second;
}

// Tells an unknown handle from a module that exists but is not connected. The pointer is set in
// the second case too, so callers must go by the status and not by the pointer.
T_PDU_ERROR Simulator::connectedModule(UNUM32 hMod, Module*& module) {
    module = findModule(hMod);
    if (!module) return PDU_ERR_INVALID_HANDLE;
    if (!module->connected) return PDU_ERR_MODULE_NOT_CONNECTED;
    return PDU_STATUS_NOERROR;
}

// Goes through connectedModule first, so a link can be reached only while its module is connected.
// The link pointer is written on success alone.
T_PDU_ERROR Simulator::findLink(UNUM32 hMod, UNUM32 hCLL, Link*& link) {
    Module* module = nullptr;
    // This pattern, used throughout, relies on PDU_STATUS_NOERROR being zero: a status that
    // converts to true is a failure and is passed on.
    if (const T_PDU_ERROR status = connectedModule(hMod, module)) return status;
    const auto it = links_.find(hCLL);
    // A valid link handle paired with the wrong module is as invalid as an unknown one; otherwise
    // a client could reach a link through another module.
    if (it == links_.end() || it->second.hMod != hMod) return PDU_ERR_INVALID_HANDLE;
    link = &it->second;
    return PDU_STATUS_NOERROR;
}

// Takes ownership of the item and must be called under lock_. An undefined module selects the
// system queue, an undefined link the module's queue, otherwise the link's queue. The handles must
// exist, because at() throws for unknown ones.
void Simulator::post(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM* item) {
    Queue* queue = &systemQueue_;
    if (hMod != PDU_HANDLE_UNDEF && hCLL == PDU_HANDLE_UNDEF) queue = &modules_.at(hMod).queue;
    if (hMod != PDU_HANDLE_UNDEF && hCLL != PDU_HANDLE_UNDEF) queue = &links_.at(hCLL).queue;
    if (queue->size() >= QueueLimit) {
        // A full queue keeps its older events and gives up the new one. Nobody else holds the
        // item, so it is destroyed here, and the client is told of the loss instead of new data.
        simpdu::destroyItem(reinterpret_cast<PDU_ITEM*>(item));
        notices_.push_back({PDU_EVT_DATA_LOST, hMod, hCLL});
    } else {
        queue->push_back(item);
        notices_.push_back({PDU_EVT_DATA_AVAILABLE, hMod, hCLL});
    }
    // The thread in run may be asleep until its next scenario check; without the wake-up the
    // callback would be delayed until then.
    wake_.notify_all();
}

// Dereferences the result unchecked, so the handle must belong to the current scenario. That holds
// for handles in modules_, because apply keeps both in step.
const ModuleSpec& Simulator::specOf(UNUM32 hMod) const { return *scenario_.find(hMod); }

// Stores the status in any case but sends an event only for a connected module. For others the
// change shows up in getModuleIds and getStatus.
void Simulator::postModuleStatus(UNUM32 hMod, T_PDU_STATUS status) {
    Module& module = modules_.at(hMod);
    module.status = status;
    if (module.connected) post(hMod, PDU_HANDLE_UNDEF, makeStatusItem(status, PDU_HANDLE_UNDEF, nullptr, timestamp()));
}

// Looks the request up by its complete bytes: a request that differs in one byte or in length has
// no response and ends in a receive timeout, posted as an error event and kept for getLastError.
void Simulator::answer(UNUM32 hMod, UNUM32 hCLL, Link& link, const Bytes& request, UNUM32 hCoP, void* tag) {
    const auto response = scenario_.responses.find(request);
    if (response != scenario_.responses.end()) {
        // The response carries the identifier of the first entry in the link's table, or 0 while
        // the client has set no table.
        const UNUM32 urid = link.uniqueRespIds.empty() ? 0 : link.uniqueRespIds.front().uniqueRespId;
        post(hMod, hCLL, makeResultItem(response->second, urid, hCoP, tag, timestamp()));
        return;
    }
    link.lastError = PDU_ERR_EVT_RX_TIMEOUT;
    link.lastErrorCop = hCoP;
    // Taken once and used for both the stored error and the event, so that the two agree.
    link.lastErrorTime = timestamp();
    post(hMod, hCLL, makeErrorItem(PDU_ERR_EVT_RX_TIMEOUT, 0, hCoP, tag, link.lastErrorTime));
}

// Starts from the parameters listed under the undefined handle, which apply to every link, and
// lays those for this handle over them. If both give parameter 7, the link's own value wins; the
// others are kept.
std::map<UNUM32, ParamValue> Simulator::paramsOfNewLink(UNUM32 hCLL) const {
    std::map<UNUM32, ParamValue> params;
    if (const auto every = scenario_.linkParams.find(PDU_HANDLE_UNDEF); every != scenario_.linkParams.end())
        params = every->second;
    if (const auto own = scenario_.linkParams.find(hCLL); own != scenario_.linkParams.end())
        for (const auto& [id, value] : own->second) params[id] = value;
    return params;
}

// Starting leads to the started state, stopping back to online.
void Simulator::changeCommunication(UNUM32 hMod, UNUM32 hCLL, Link& link, T_PDU_COPT type) {
    if (type == PDU_COPT_STOPCOMM) endCycles(hCLL, true);
    const T_PDU_STATUS state = type == PDU_COPT_STARTCOMM ? PDU_CLLST_COMM_STARTED : PDU_CLLST_ONLINE;
    // A repeated start or stop changes nothing and posts no status, yet a stop has already ended
    // the cycles above.
    if (state == link.state) return;
    link.state = state;
    post(hMod, hCLL, makeStatusItem(state, PDU_HANDLE_UNDEF, nullptr, timestamp()));
}

// Destroys the items before dropping the pointers, since the queue holds raw pointers and owns
// what they point to. Notices already pending are left alone, so a callback may still come for an
// event that has gone.
void Simulator::clear(Queue& queue) {
    for (PDU_EVENT_ITEM* item : queue) simpdu::destroyItem(reinterpret_cast<PDU_ITEM*>(item));
    queue.clear();
}

void Simulator::dropLinks(UNUM32 hMod) {
    for (auto link = links_.begin(); link != links_.end();) {
        if (link->second.hMod == hMod) {
            // Cycles are kept by link handle in a place of their own, so they have to be ended
            // before the link is erased.
            endCycles(link->first, false);
            clear(link->second.queue);
            // Erasing invalidates the iterator; the loop goes on from the one erase returns.
            link = links_.erase(link);
        } else {
            ++link;
        }
    }
}

void Simulator::clearQueues() {
    for (auto& [hMod, module] : modules_) clear(module.queue);
    for (auto& [hCLL, link] : links_) clear(link.queue);
    clear(systemQueue_);
}

// Returns to the state before construct. The thread must have been stopped, as it works on the
// same members. The counters for link and primitive handles are not touched, so a later
// construction continues their numbering.
void Simulator::reset() {
    // Has to come before the maps are cleared: they hold the queues, and the items in them would
    // otherwise be lost without being destroyed.
    clearQueues();
    modules_.clear();
    links_.clear();
    cyclic_.clear();
    notices_.clear();
    systemCallback_ = nullptr;
    scenario_ = Scenario{};
    scenarioText_.clear();
    scenarioFile_.clear();
    apiTag_ = nullptr;
    constructed_ = false;
}

// Expects the lock to be held and returns with it held again, but releases it in between.
void Simulator::stopThread(std::unique_lock<std::mutex>& held) {
    stopping_ = true;
    wake_.notify_all();
    // Moved out under the lock, so thread_ is empty afterwards and a second stop finds nothing to
    // join.
    std::thread thread = std::move(thread_);
    // run needs the lock to wake up and see stopping_, so joining while holding it would never
    // end.
    held.unlock();
    if (thread.joinable()) thread.join();
    held.lock();
    // Cleared so that a thread started by a later construct does not stop at once.
    stopping_ = false;
}

// Compares the new scenario with the one in force, updates the modules and posts an event for each
// visible change. scenario_ is replaced only near the end, because the comparisons need the old
// values.
void Simulator::apply(Scenario next) {
    // Position counts: differing lengths or a different identity at any index mean a changed list.
    // The length test comes first, so that the same index is valid in both lists.
    bool listChanged = next.modules.size() != scenario_.modules.size();
    for (std::size_t i = 0; !listChanged && i < next.modules.size(); ++i)
        listChanged = !next.modules[i].sameIdentity(scenario_.modules[i]);

    // Modules that are gone take their links and events with them.
    for (auto it = modules_.begin(); it != modules_.end();) {
        // A handle that now stands for another identity is treated as gone too; the loop below
        // then adds it afresh and unconnected.
        const ModuleSpec* spec = next.find(it->first);
        if (spec && spec->sameIdentity(specOf(it->first))) {
            ++it;
            continue;
        }
        dropLinks(it->first);
        clear(it->second.queue);
        it = modules_.erase(it);
    }
    for (const ModuleSpec& spec : next.modules) {
        Module* module = findModule(spec.hMod);
        if (!module) {
            Module added;
            // A lost module is unavailable whatever status the scenario gives it.
            added.status = spec.lost ? PDU_MODST_NOT_AVAIL : spec.status;
            modules_.emplace(spec.hMod, std::move(added));
            continue;
        }
        const ModuleSpec& old = specOf(spec.hMod);  // scenario_ is still the old one
        // New voltages are read from their beginning; an unrelated change in the scenario leaves
        // the reading position alone.
        if (spec.vbatt != old.vbatt) module->vbattRead = 0;
        if (!spec.ethernet) module->ethernetState = 0;
        // Only the transition counts, so a module that stays lost gets no second event. A
        // connected client receives the lost communication error first and the status after it.
        if (spec.lost && !old.lost) {
            if (module->connected) {
                post(spec.hMod, PDU_HANDLE_UNDEF,
                     makeErrorItem(PDU_ERR_EVT_LOST_COMM_TO_VCI, 0, PDU_HANDLE_UNDEF, nullptr, timestamp()));
            }
            postModuleStatus(spec.hMod, PDU_MODST_NOT_AVAIL);
        } else if (!spec.lost && old.lost) {
            // A module that comes back is ready if the client still holds its connection;
            // otherwise it takes the status from the scenario.
            postModuleStatus(spec.hMod, module->connected ? PDU_MODST_READY : spec.status);
        } else if (!spec.lost && spec.status != old.status) {
            postModuleStatus(spec.hMod, spec.status);
        }
    }
    // From here on specOf answers from the new scenario; the references to old specs taken above
    // are no longer valid.
    scenario_ = std::move(next);
    if (listChanged) post(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, makeInfoItem(PDU_INFO_MODULE_LIST_CHG, 0, timestamp()));
}

void Simulator::reload(const std::string& text) {
    if (text == scenarioText_) return;
    // Remembered before parsing, so that a faulty text is reported once and not again at every
    // check until the file changes.
    scenarioText_ = text;
    try {
        // Parsing finishes before apply touches anything, so a text that does not parse leaves the
        // running scenario in force. The success line goes to the record file named by the new
        // scenario.
        apply(parseScenario(text));
        record("# scenario reloaded");
    } catch (const std::exception& e) {
        record(std::string("# scenario not taken: ") + e.what());
    }
}

// Body of the worker thread. Each turn does one thing, in this order: deliver a notice, check the
// scenario file, or run due cycles and sleep. The lock is held except while calling the client,
// reading the file and waiting.
void Simulator::run() {
    std::unique_lock held(lock_);
    auto nextCheck = std::chrono::steady_clock::now() + ReloadPeriod;
    while (!stopping_) {
        if (!notices_.empty()) {
            const Notice notice = notices_.front();
            notices_.pop_front();
            // The most specific callback wins: that of the link, else of the module, else of the
            // system. A link without a callback of its own still passes its tag along.
            CALLBACKFNC callback = systemCallback_;
            void* cllTag = nullptr;
            if (notice.hMod != PDU_HANDLE_UNDEF) {
                const Module* module = findModule(notice.hMod);
                if (module && module->callback) callback = module->callback;
                // The link or module may have been dropped since the notice was queued, so both
                // are looked up again and may be absent.
                const auto link = links_.find(notice.hCLL);
                if (notice.hCLL != PDU_HANDLE_UNDEF && link != links_.end()) {
                    cllTag = link->second.tag;
                    if (link->second.callback) callback = link->second.callback;
                }
            }
            void* apiTag = apiTag_;
            // The callback may call back into the API, for instance to fetch the event, and those
            // functions take the same lock. Everything it needs was copied above, because the maps
            // may change once the lock is released.
            held.unlock();
            if (callback) callback(notice.event, notice.hMod, notice.hCLL, cllTag, apiTag);
            held.lock();
            // Starts over to test stopping_ again, as it may have been set while the lock was
            // free.
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextCheck) {
            const std::string file = scenarioFile_;
            // Reading happens without the lock, so a slow disk does not hold up the client's
            // calls; the file name was copied for that reason.
            held.unlock();
            std::string text;
            const bool read = readFile(file, text);
            held.lock();
            // A file that cannot be read, perhaps because it is just being replaced, leaves the
            // current scenario in force. The stop flag is checked again because it may have been
            // set during the read.
            if (read && !stopping_) reload(text);
            nextCheck = std::chrono::steady_clock::now() + ReloadPeriod;
            continue;
        }
        const auto nextCycle = runDueCycles();
        // Cycles may just have posted events; sleeping now would delay their callbacks, since the
        // wake-up came before the wait began.
        if (!notices_.empty()) continue;
        // Sleeps until the earlier of the two times or a notification. An early wake-up does no
        // harm, because the loop works out anew what is due.
        wake_.wait_until(held, std::min(nextCheck, nextCycle));
    }
}

// ---- the functions ----

bool Simulator::forced(const char* function, UNUM32 id, T_PDU_ERROR& status) {
    std::lock_guard held(lock_);
    // Before construction no status is forced, so the function itself can answer that the API is
    // not constructed.
    if (!constructed_) return false;
    const T_PDU_ERROR* answer = scenario_.forcedStatus(function, id);
    if (!answer) return false;
    status = finish(std::string(function) + (id == PDU_ID_UNDEF ? "" : args({id})), *answer);
    return true;
}

// Loads and parses into locals first, so that a missing or faulty scenario leaves the object
// unconstructed and open to another attempt.
T_PDU_ERROR Simulator::construct(const char* options, void* apiTag) {
    std::lock_guard held(lock_);
    const std::string call = std::string("PDUConstruct \"") + (options ? options : "") + "\"";
    if (constructed_) return finish(call, PDU_ERR_SHARING_VIOLATION);
    const std::string path = scenarioPath(options);
    std::string text;
    if (path.empty() || !readFile(path, text)) return PDU_ERR_FCT_FAILED;
    Scenario scenario;
    try {
        scenario = parseScenario(text);
    } catch (const std::exception&) {
        return PDU_ERR_FCT_FAILED;
    }
    // Asked of the new scenario directly, because forced answers only once construction is done. A
    // forced success simply goes on with the normal path.
    if (const T_PDU_ERROR* answer = scenario.forcedStatus("PDUConstruct", PDU_ID_UNDEF)) {
        if (*answer != PDU_STATUS_NOERROR) {
            // The refused construction is recorded, and so is the client's PDUDestruct after it.
            scenario_.recordFile = scenario.recordFile;
            return finish(call, *answer);
        }
    }
    scenarioFile_ = path;
    scenarioText_ = text;
    // Here the old scenario has no modules, so each one is added as new, and the changed list may
    // be announced in the system queue.
    apply(std::move(scenario));
    notices_.clear();  // nothing happened before the client was there
    clear(systemQueue_);
    apiTag_ = apiTag;
    start_ = std::chrono::steady_clock::now();
    constructed_ = true;
    // The new thread blocks on the lock until this function returns, so it sees the complete
    // state.
    thread_ = std::thread([this] { run(); });
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::destruct() {
    std::unique_lock held(lock_);
    if (!constructed_) {
        const T_PDU_ERROR status = finish("PDUDestruct", PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        scenario_.recordFile.clear();  // kept only for this call after a refused construction
        return status;
    }
    // A client that destructs from within a callback runs on the worker thread, which cannot join
    // itself, so the call is refused and the API stays constructed.
    if (std::this_thread::get_id() == thread_.get_id()) return finish("PDUDestruct", PDU_ERR_FCT_FAILED);
    stopThread(held);
    // Events nobody fetched are destroyed before the count is written, so that it is taken after
    // the simulator has let go of its own.
    clearQueues();
    record("# items not given back: " + std::to_string(itemsNotGivenBack()));
    // Both lines must be written before reset, which clears the name of the record file.
    finish("PDUDestruct", PDU_STATUS_NOERROR);
    reset();
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR Simulator::moduleConnect(UNUM32 hMod) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUModuleConnect" + args({hMod});
    Module* module = findModule(hMod);
    if (!module) return finish(call, PDU_ERR_INVALID_HANDLE);
    // Connecting again succeeds without a second status event.
    if (module->connected) return finish(call, PDU_STATUS_NOERROR);
    if (specOf(hMod).lost || module->status == PDU_MODST_NOT_AVAIL) return finish(call, PDU_ERR_COMM_PC_TO_VCI_FAILED);
    // Set before the status is posted, since postModuleStatus sends events to connected modules
    // only.
    module->connected = true;
    postModuleStatus(hMod, module->status == PDU_MODST_NOT_READY ? PDU_MODST_NOT_READY : PDU_MODST_READY);
    return finish(call, PDU_STATUS_NOERROR);
}

// Drops the module's links, events and callback, so a later connect starts without them; a
// callback has to be registered again.
T_PDU_ERROR Simulator::moduleDisconnect(UNUM32 hMod) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUModuleDisconnect" + args({hMod});
    Module* module = nullptr;
    if (const T_PDU_ERROR status = connectedModule(hMod, module)) return finish(call, status);
    dropLinks(hMod);
    module->connected = false;
    module->ethernetState = 0;
    module->callback = nullptr;
    clear(module->queue);
    const ModuleSpec& spec = specOf(hMod);
    // Assigned directly rather than posted: the queue was just emptied and nobody is connected to
    // receive an event.
    module->status = spec.lost ? PDU_MODST_NOT_AVAIL : spec.status;
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getModuleIds(PDU_MODULE_ITEM** list) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!list) return finish("PDUGetModuleIds", PDU_ERR_INVALID_PARAMETERS);
    std::vector<ModuleEntry> entries;
    for (const ModuleSpec& spec : scenario_.modules) {
        // at() finds each module because apply keeps modules_ in step with the scenario's list,
        // whose order the result follows.
        const Module& module = modules_.at(spec.hMod);
        entries.push_back({spec.typeId, spec.hMod, spec.name, spec.info, module.status});
    }
    *list = makeModuleItem(entries);
    return finish("PDUGetModuleIds", PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getObjectId(T_PDU_OBJT type, const char* shortName, UNUM32* id) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetObjectId" + args({type}) + " " + (shortName ? shortName : "");
    if (!shortName || !id) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    *id = PDU_ID_UNDEF;
    // Refused after the output was set, so the client reads an undefined identifier and not a
    // leftover value.
    if (type < PDU_OBJT_PROTOCOL || type > PDU_OBJT_RESOURCE) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    // As the D-PDU API answers a name it does not know: PDU_ID_UNDEF, which no resource accepts.
    *id = objectId(type, shortName);
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getResourceIds(UNUM32 hMod, PDU_RSC_DATA* data, PDU_RSC_ID_ITEM** list) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetResourceIds" + args({hMod}) + " " + recordOf(data);
    if (!data || !list) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    // The module has to exist but need not be connected, so resources can be explored beforehand.
    if (!findModule(hMod)) return finish(call, PDU_ERR_INVALID_HANDLE);
    *list = makeResourceIdItem(hMod, {ResourceId});
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* modules,
                                               PDU_RSC_CONFLICT_ITEM** conflicts) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetConflictingResources" + args({resourceId}) + " " + recordOf(modules);
    // A null array is accepted only with a count of zero, and the answer is then an empty conflict
    // list.
    if (!modules || !conflicts || (modules->NumEntries && !modules->pModuleData))
        return finish(call, PDU_ERR_INVALID_PARAMETERS);
    *conflicts = makeConflictItem(conflictsOn(scenario_, resourceId, *modules));
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getResourceStatus(PDU_RSC_STATUS_ITEM* status) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetResourceStatus " + recordOf(status);
    if (!status || (status->NumEntries && !status->pResourceStatusData))
        return finish(call, PDU_ERR_INVALID_PARAMETERS);
    for (UNUM32 i = 0; i < status->NumEntries; ++i) {
        PDU_RSC_STATUS_DATA& entry = status->pResourceStatusData[i];
        // Written into the client's own structure: 0 unless some link on that module uses the
        // resource, then 1. An unknown module or resource also gives 0, without an error.
        entry.ResourceStatus = 0;
        for (const auto& [hCLL, link] : links_)
            if (link.hMod == entry.hMod && link.resourceId == entry.ResourceId) entry.ResourceStatus = 1;
    }
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::createComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* data, UNUM32 resourceId, void* tag, UNUM32* hCLL,
                                            const PDU_FLAG_DATA* flags) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call =
        "PDUCreateComLogicalLink" + args({hMod, resourceId}) + " " + recordOf(data) + " " + recordOf(flags);
    // The client names the resource either by its id or by its data. The data is checked only when
    // the id is undefined, so it may be null beside a defined id.
    if (!hCLL || (resourceId == PDU_ID_UNDEF && (!data || !knownResource(*data))))
        return finish(call, PDU_ERR_INVALID_PARAMETERS);
    Module* module = nullptr;
    if (const T_PDU_ERROR status = connectedModule(hMod, module)) return finish(call, status);
    Link link;
    link.hMod = hMod;
    // Accepted resource data can only describe the one resource on offer, so its id is filled in
    // here.
    link.resourceId = resourceId == PDU_ID_UNDEF ? ResourceId : resourceId;
    link.tag = tag;
    *hCLL = nextLink_++;
    // Needs the handle first, because the scenario may hold parameters for this very link. Handles
    // are drawn after all checks, so refused calls do not shift the numbers a scenario counts on.
    link.params = paramsOfNewLink(*hCLL);
    links_.emplace(*hCLL, std::move(link));
    return finish(call + " => " + std::to_string(*hCLL), PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::destroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUDestroyComLogicalLink" + args({hMod, hCLL});
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    // Cycles and events go before the link itself: after the erase the pointer no longer refers to
    // anything.
    endCycles(hCLL, false);
    clear(link->queue);
    links_.erase(hCLL);
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::lockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 mask, bool lock) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = std::string(lock ? "PDULockResource" : "PDUUnlockResource") + args({hMod, hCLL, mask});
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    // Two bits can be locked, which leaves 1, 2 and 3 as valid masks.
    if (mask == 0 || mask > 3) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    if (lock) {
        link->lockMask |= mask;
    } else {
        // Every bit to be released must be locked. With mask 3 held, releasing 1 leaves 2;
        // releasing 3 after that is refused and changes nothing, because bit 1 is already free.
        if ((link->lockMask & mask) != mask) return finish(call, PDU_ERR_RSC_NOT_LOCKED);
        link->lockMask &= ~mask;
    }
    return finish(call, PDU_STATUS_NOERROR);
}

// The handles pick the level in the same way as in post. A null callback withdraws the one
// registered, and run then falls back to the next wider level.
T_PDU_ERROR Simulator::registerEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC callback) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDURegisterEventCallback" + args({hMod, hCLL});
    if (hMod == PDU_HANDLE_UNDEF) {
        systemCallback_ = callback;
    } else if (hCLL == PDU_HANDLE_UNDEF) {
        // Works on a module that is not connected yet, so the callback can be in place for the
        // first status event; a link's callback needs the connection.
        Module* module = findModule(hMod);
        if (!module) return finish(call, PDU_ERR_INVALID_HANDLE);
        module->callback = callback;
    } else {
        Link* link = nullptr;
        if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
        link->callback = callback;
    }
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_PARAM_ITEM** item) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetComParam" + args({hMod, hCLL, id});
    if (!item) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    const auto it = link->params.find(id);
    // Only parameters given by the scenario or set earlier by the client are known.
    if (it == link->params.end()) return finish(call, PDU_ERR_COMPARAM_NOT_SUPPORTED);
    *item = makeParamItem(it->second);
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::setComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* item) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    std::string call = "PDUSetComParam" + args({hMod, hCLL});
    // The type is checked before anything specific to a parameter item is read, as another kind of
    // item has a different layout.
    if (!item || item->ItemType != PDU_IT_PARAM) return finish(call + " " + recordOf(item), PDU_ERR_INVALID_PARAMETERS);
    call += args({item->ComParamId}) + " " + recordOf(item);
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    ParamValue value;
    // Read into a local first, so a value that cannot be read leaves the link's old one in place.
    // An id not yet present is added.
    if (const T_PDU_ERROR status = readParam(*item, value)) return finish(call, status);
    link->params[value.id] = std::move(value);
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** table) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetUniqueRespIdTable" + args({hMod, hCLL});
    if (!table) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    *table = makeUniqueRespIdTable(link->uniqueRespIds);
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::setUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUSetUniqueRespIdTable" + args({hMod, hCLL}) + " " + recordOf(table);
    if (!table || table->ItemType != PDU_IT_UNIQUE_RESP_ID_TABLE || (table->NumEntries && !table->pUniqueData))
        return finish(call, PDU_ERR_INVALID_PARAMETERS);
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    // Collected aside and moved into the link at the end, so an error in a later entry keeps the
    // previous table whole. A table without entries clears the old one, after which answer uses
    // identifier 0.
    std::vector<UniqueRespEntry> entries;
    for (UNUM32 i = 0; i < table->NumEntries; ++i) {
        const PDU_ECU_UNIQUE_RESP_DATA& data = table->pUniqueData[i];
        if (data.NumParamItems && !data.pParams) return finish(call, PDU_ERR_INVALID_PARAMETERS);
        UniqueRespEntry entry;
        entry.uniqueRespId = data.UniqueRespIdentifier;
        for (UNUM32 p = 0; p < data.NumParamItems; ++p) {
            ParamValue value;
            if (const T_PDU_ERROR status = readParam(data.pParams[p], value)) return finish(call, status);
            entry.params.push_back(std::move(value));
        }
        entries.push_back(std::move(entry));
    }
    link->uniqueRespIds = std::move(entries);
    return finish(call, PDU_STATUS_NOERROR);
}

// Serves both directions: going online needs an offline link, and going offline needs one that is
// not, whether or not communication was started.
T_PDU_ERROR Simulator::connect(UNUM32 hMod, UNUM32 hCLL, bool online) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = std::string(online ? "PDUConnect" : "PDUDisconnect") + args({hMod, hCLL});
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    if (online && link->state != PDU_CLLST_OFFLINE) return finish(call, PDU_ERR_CLL_CONNECTED);
    if (!online && link->state == PDU_CLLST_OFFLINE) return finish(call, PDU_ERR_CLL_NOT_CONNECTED);
    if (!online) endCycles(hCLL, true);
    link->state = online ? PDU_CLLST_ONLINE : PDU_CLLST_OFFLINE;
    post(hMod, hCLL, makeStatusItem(link->state, PDU_HANDLE_UNDEF, nullptr, timestamp()));
    // Repeats the online status to put load on the queue: a burst of 3 gives 4 events in all.
    // Beyond the queue limit, post turns the rest into data lost notices.
    for (UNUM32 i = 0; online && i < scenario_.burst; ++i)
        post(hMod, hCLL, makeStatusItem(link->state, PDU_HANDLE_UNDEF, nullptr, timestamp()));
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::startComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                                         const PDU_COP_CTRL_DATA* control, void* tag, UNUM32* hCoP) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    std::string call = "PDUStartComPrimitive" + args({hMod, hCLL, type});
    // Checked before the data is put into the call text below, which reads size bytes from the
    // pointer.
    if (!hCoP || (size && !data) || type < PDU_COPT_STARTCOMM || type > PDU_COPT_RESTORE_PARAM)
        return finish(call, PDU_ERR_INVALID_PARAMETERS);
    call += " " + vorm::text::hexText({data, size}) + " " + recordOf(control);
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    if (specOf(hMod).lost) return finish(call, PDU_ERR_COMM_PC_TO_VCI_FAILED);
    if (link->state == PDU_CLLST_OFFLINE) return finish(call, PDU_ERR_CLL_NOT_CONNECTED);
    // Requests need communication started by an earlier start primitive; being online is not
    // enough.
    if (type == PDU_COPT_SENDRECV && link->state != PDU_CLLST_COMM_STARTED)
        return finish(call, PDU_ERR_CLL_NOT_STARTED);

    // Drawn after all checks, so a refused start uses up no handle.
    const UNUM32 handle = nextPrimitive_++;
    *hCoP = handle;
    if (repeats(type, control)) {
        // The request is copied, since its cycles go on after the client's buffer may have been
        // freed.
        startCycles(hMod, hCLL, *link, Bytes(data, data + size), *control, handle, tag);
        return finish(call + " => " + std::to_string(handle), PDU_STATUS_NOERROR);
    }
    if (type == PDU_COPT_STARTCOMM || type == PDU_COPT_STOPCOMM) changeCommunication(hMod, hCLL, *link, type);
    // Without control data one answer is expected; a receive cycle count of 0 means the client
    // wants none, and then neither a response nor a timeout is posted.
    const bool expectsAnswer = !control || control->NumReceiveCycles != 0;
    if ((type == PDU_COPT_SENDRECV || type == PDU_COPT_STARTCOMM) && size && expectsAnswer)
        answer(hMod, hCLL, *link, Bytes(data, data + size), handle, tag);
    // Posted last, so the client sees a change of state first, then the response or timeout, then
    // the end of the primitive.
    post(hMod, hCLL, makeStatusItem(PDU_COPST_FINISHED, handle, tag, timestamp()));
    link->primitives[handle] = PDU_COPST_FINISHED;
    // Bounds the memory of a long session: the 257th entry pushes one out, and getStatus then
    // answers its handle as invalid.
    if (link->primitives.size() > 256) link->primitives.erase(link->primitives.begin());
    return finish(call + " => " + std::to_string(handle), PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::cancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUCancelComPrimitive" + args({hMod, hCLL, hCoP});
    Link* link = nullptr;
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    if (cancelCycles(hCLL, hCoP)) return finish(call, PDU_STATUS_NOERROR);
    // Every other ComPrimitive has finished by the time its start returns.
    return finish(call, PDU_ERR_INVALID_HANDLE);
}

T_PDU_ERROR Simulator::getEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** item) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    // From here to an empty queue nothing is recorded; only items actually handed over appear in
    // the record, so a polling client does not fill it.
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    *item = nullptr;
    Queue* queue = &systemQueue_;
    // Chooses the queue by the same rule as post. A module's queue can be read without a
    // connection, a link's cannot.
    if (hMod != PDU_HANDLE_UNDEF && hCLL == PDU_HANDLE_UNDEF) {
        Module* module = findModule(hMod);
        if (!module) return PDU_ERR_INVALID_HANDLE;
        queue = &module->queue;
    } else if (hMod != PDU_HANDLE_UNDEF) {
        Link* link = nullptr;
        if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return status;
        queue = &link->queue;
    }
    if (queue->empty()) return PDU_ERR_EVENT_QUEUE_EMPTY;
    *item = queue->front();
    // Ownership passes to the client, who gives the item back through destroyItem; the queue must
    // no longer hold it, or clear would destroy it a second time.
    queue->pop_front();
    if (!cyclic_.empty()) wake_.notify_all();  // a cycle may wait for room
    return finish("PDUGetEventItem" + args({hMod, hCLL, (*item)->ItemType}), PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::destroyItem(PDU_ITEM* item) {
    // Items stay valid after PDUDestruct, so their release needs neither the lock nor construction.
    return simpdu::destroyItem(item);
}

// Checks in a fixed order that decides which error the client sees: connection, known control,
// link, lost module, input, output. Then it either returns a word, sets the Ethernet state or
// simply accepts the call.
T_PDU_ERROR Simulator::ioCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_DATA_ITEM* input, PDU_DATA_ITEM** output) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUIoCtl" + args({hMod, hCLL, id}) + " " + recordOf(input);
    Module* module = nullptr;
    if (const T_PDU_ERROR status = connectedModule(hMod, module)) return finish(call, status);
    const IoCtlRule* rule = ioCtlRule(id);
    if (!rule) return finish(call, PDU_ERR_ID_NOT_SUPPORTED);
    // A link given to a control that does not need one still has to be valid.
    if (rule->scope == IoCtlScope::Link || hCLL != PDU_HANDLE_UNDEF) {
        Link* link = nullptr;
        if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
        // Handled early because the link is at hand here, so this control also works on a lost
        // module.
        if (id == IoCtlClearRxQueue) {
            clear(link->queue);
            return finish(call, PDU_STATUS_NOERROR);
        }
    }
    const ModuleSpec& spec = specOf(hMod);
    if (spec.lost) return finish(call, PDU_ERR_COMM_PC_TO_VCI_FAILED);
    if (const T_PDU_ERROR status = checkIoCtlInput(*rule, input)) return finish(call, status);
    // The output pointer is required only by controls that return something, which makes the later
    // write through it valid.
    if (rule->output != IoCtlOutput::None && !output) return finish(call, PDU_ERR_INVALID_PARAMETERS);

    std::optional<UNUM32> word;
    switch (rule->output) {
        case IoCtlOutput::None:
            break;
        case IoCtlOutput::Vbatt:
            if (spec.vbatt.empty()) return finish(call, PDU_ERR_ID_NOT_SUPPORTED);
            // Each read takes the next voltage and the last one repeats: with 12000 and 11500 the
            // reads give 12000, 11500, 11500. The test for an empty list above keeps size() - 1
            // from wrapping around.
            word = spec.vbatt[std::min(module->vbattRead, spec.vbatt.size() - 1)];
            ++module->vbattRead;
            break;
        case IoCtlOutput::ScenarioWord: {
            const auto given = spec.ioctlOutputs.find(id);
            // The scenario decides whether a module supports such a control: without a value it is
            // unsupported.
            if (given == spec.ioctlOutputs.end()) return finish(call, PDU_ERR_ID_NOT_SUPPORTED);
            word = given->second;
            break;
        }
        case IoCtlOutput::NotSimulated:
            return finish(call, PDU_ERR_ID_NOT_SUPPORTED);
    }
    if (word) {
        *output = makeUnum32Item(*word);
        return finish(call + " => " + std::to_string(*word), PDU_STATUS_NOERROR);
    }
    // Other controls without output have passed their input check and succeed without any effect.
    if (id != IoCtlSetEthSwitchState) return finish(call, PDU_STATUS_NOERROR);
    if (!spec.ethernet) return finish(call, PDU_ERR_ID_NOT_SUPPORTED);
    // The cast relies on checkIoCtlInput having accepted the input for this control.
    const auto* state = static_cast<const PDU_IO_ETH_SWITCH_STATE*>(input->pData);
    if (state->EthernetSenseState > 1) return finish(call, PDU_ERR_VALUE_NOT_SUPPORTED);
    module->ethernetState = state->EthernetSenseState;
    return finish(call + " " + std::to_string(state->EthernetSenseState), PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getVersion(UNUM32 hMod, PDU_VERSION_DATA* version) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetVersion" + args({hMod});
    if (!version) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    if (!findModule(hMod)) return finish(call, PDU_ERR_INVALID_HANDLE);
    // Looked up only after findModule has confirmed the handle, because specOf does not check it.
    const ModuleSpec& spec = specOf(hMod);
    *version = PDU_VERSION_DATA{};
    version->MVCI_Part1StandardVersion = 0x03000000;
    version->MVCI_Part2StandardVersion = 0x03000000;
    // Gives each module a number of its own: module 1 reports 100001, module 2 reports 100002.
    version->HwSerialNumber = 100000 + hMod;
    copyName(version->HwName, spec.name);
    version->HwVersion = 0x01000000;
    version->HwInterface = spec.ethernet ? 2 : 1;
    copyName(version->FwName, "SimPDU firmware");
    version->FwVersion = 0x01000000;
    copyName(version->VendorName, "Vorm");
    copyName(version->PDUApiSwName, "SimPDU");
    version->PDUApiSwVersion = 0x01000000;
    return finish(call, PDU_STATUS_NOERROR);
}

// The handles select what is reported: no link means the module, no primitive means the link,
// otherwise the single primitive. The time is that of this call, not of the last change of status.
T_PDU_ERROR Simulator::getStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* status, UNUM32* timestampOut,
                                 UNUM32* extra) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetStatus" + args({hMod, hCLL, hCoP});
    if (!status || !timestampOut || !extra) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    *extra = 0;
    *timestampOut = timestamp();
    if (hCLL == PDU_HANDLE_UNDEF) {
        // A module that is not connected can be asked too, unlike a link.
        const Module* module = findModule(hMod);
        if (!module) return finish(call, PDU_ERR_INVALID_HANDLE);
        *status = module->status;
        return finish(call, PDU_STATUS_NOERROR);
    }
    Link* link = nullptr;
    if (const T_PDU_ERROR result = findLink(hMod, hCLL, link)) return finish(call, result);
    if (hCoP == PDU_HANDLE_UNDEF) {
        *status = link->state;
        return finish(call, PDU_STATUS_NOERROR);
    }
    const auto primitive = link->primitives.find(hCoP);
    if (primitive == link->primitives.end()) return finish(call, PDU_ERR_INVALID_HANDLE);
    *status = primitive->second;
    return finish(call, PDU_STATUS_NOERROR);
}

T_PDU_ERROR Simulator::getLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* code, UNUM32* hCoP, UNUM32* timestampOut,
                                    UNUM32* extra) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetLastError" + args({hMod, hCLL});
    if (!code || !hCoP || !timestampOut || !extra) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    *code = PDU_ERR_EVT_NOERROR;
    *hCoP = PDU_HANDLE_UNDEF;
    *timestampOut = 0;
    *extra = 0;
    if (hCLL == PDU_HANDLE_UNDEF) {
        // Errors are kept per link only, so an existing module reports that there is none.
        if (!findModule(hMod)) return finish(call, PDU_ERR_INVALID_HANDLE);
        return finish(call, PDU_STATUS_NOERROR);
    }
    Link* link = nullptr;
    // The stored error is copied, not consumed: asking twice gives the same answer until another
    // error replaces it.
    if (const T_PDU_ERROR status = findLink(hMod, hCLL, link)) return finish(call, status);
    *code = link->lastError;
    *hCoP = link->lastErrorCop;
    *timestampOut = link->lastErrorTime;
    return finish(call, PDU_STATUS_NOERROR);
}

// Uses the clock shared by all modules, so the value can be compared with the times in events of
// any of them; the handle only has to exist.
T_PDU_ERROR Simulator::getTimestamp(UNUM32 hMod, UNUM32* timestampOut) {
    std::lock_guard held(lock_);
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    const std::string call = "PDUGetTimestamp" + args({hMod});
    if (!timestampOut) return finish(call, PDU_ERR_INVALID_PARAMETERS);
    if (!findModule(hMod)) return finish(call, PDU_ERR_INVALID_HANDLE);
    *timestampOut = timestamp();
    return finish(call, PDU_STATUS_NOERROR);
}

}  // namespace simpdu
