// Simulated VCI runtime (libNurvRuntime.so): the functions of NurvRt.h over a scenario file.
//
// The scenario file is named by $NURV_SIM_SCENARIO (unset: a runtime that detects no VCI). One
// directive a line, '#' starts a comment line; numbers in C notation (12, 0x1F):
//   module SERIAL INTERFACE TYPE STATE CLIENTS [ALIAS]   a detected VCI
//   pc-app VERSION DATE NAME                             packed version and date, name to line end
//   vci-app VERSION DATE NAME
//   pc-version NAME|VERSION|BRANCH|DATE                  version entries, fields split by '|'
//   vci-version NAME|VERSION|BRANCH|DATE
//   status FUNCTION CODE                                 every call of FUNCTION answers CODE
// Files beside the scenario:
//   SCENARIO.state    aliases written by NurvRtSetConfigItems ("SERIAL ALIAS" lines), read back
//                     by the next NurvRtConstruct that starts the runtime
//   SCENARIO.calls    the name of every call, one a line (appended)
//   SCENARIO.trigger  a FIFO the test makes; each line "TYPE SUBTYPE" is one event, given to the
//                     callbacks registered for TYPE on the runtime's own thread
// NurvRtConstruct calls are counted; the last NurvRtDestruct ends every connection. Clearing a
// callback, disconnecting and the last destruct wait for a callback that is running and stop the
// event thread when no callback is left, so none runs after they return.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "outside/nurv/NurvRt.h"

namespace {

// One detected VCI. loadScenario fills the list and no later code adds or removes entries, so a
// Module pointer stays usable under r.mutex until the next load. Only alias changes in between,
// through NurvRtSetConfigItems.
struct Module {
    std::uint32_t serial = 0, interfaceId = 0, type = 0, state = 0, clients = 0;
    std::string alias;
};
// Used for both the PC and the VCI list; version and date are handed out as the packed numbers the
// scenario gives, without decoding.
struct App {
    std::uint32_t version = 0, date = 0;
    std::string name;
};
struct VersionEntry {
    std::string fields[4];  // name, version, branch, date text
};
// An open connection, keyed by its handle in Runtime::connections. It holds at most one callback
// with one event type, so registering again replaces the previous pair.
struct Connection {
    std::uint32_t serial = 0, interfaceId = 0;
    // Set only by NurvRtConnect_2 with the matching option; NurvRtSetConfigItems refuses a
    // connection without it.
    bool master = false;
    NurvEventCallback callback = nullptr;
    std::uint32_t eventType = 0;
    void* context = nullptr;
};

// The state shared by the API calls and the event thread. When both mutexes are needed,
// dispatchMutex is taken before mutex; the opposite order could deadlock against eventLoop.
struct Runtime {
    std::mutex mutex;          // everything below
    // Separate from mutex so that a callback can itself call runtime functions, which lock mutex,
    // while other threads can still wait for the callback to end.
    std::mutex dispatchMutex;  // held while callbacks run
    // Nesting depth of NurvRtConstruct: the step from 0 loads the scenario, the step back to 0
    // drops the connections.
    int constructed = 0;
    std::string scenario;
    std::vector<Module> modules;
    std::vector<App> pcApps, vciApps;
    std::vector<VersionEntry> pcVersions, vciVersions;
    std::map<std::string, NurvStatus> injected;
    std::map<NurvHandle, Connection> connections;
    // Not reset by a destruct or a reload, so a handle from an earlier session does not come to
    // name a new connection.
    NurvHandle nextHandle = 1;
    std::thread events;
    // eventfd that tells the event thread to stop; -1 while there is none.
    int wake = -1;
};

Runtime& rt() {
    static Runtime runtime;
    return runtime;
}

// Base 0 lets the prefix choose the notation: "0x1F" gives 31, "12" gives 12 and "010" gives 8.
// Text without digits, including an empty string, gives 0, so missing fields in a directive become
// 0.
std::uint32_t number(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Appends one line to the call log. Failures are ignored so that logging cannot change the answer
// of the call being logged.
void record(const std::string& scenario, const char* call) {
    if (scenario.empty()) return;
    const int fd = ::open((scenario + ".calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Name and newline go out in one write on an O_APPEND descriptor, so the line is added at the
    // current end of the file as one piece.
    const std::string line = std::string(call) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// Rebuilds all scenario data and returns false only if a named scenario cannot be opened. Caller
// holds r.mutex. The lists are emptied first because a later session loads into the same Runtime
// and would otherwise add to the old entries.
bool loadScenario(Runtime& r) {
    r.modules.clear();
    r.pcApps.clear();
    r.vciApps.clear();
    r.pcVersions.clear();
    r.vciVersions.clear();
    r.injected.clear();
    const char* name = std::getenv("NURV_SIM_SCENARIO");
    // Stored before the file is opened, so NurvRtConstruct can still log the call next to a
    // scenario that fails to open.
    r.scenario = name ? name : "";
    if (r.scenario.empty()) return true;
    std::ifstream in(r.scenario);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive;
        // Skips blank lines as well as comments; an unknown directive matches no branch below and
        // is ignored.
        if (!(words >> directive) || directive[0] == '#') continue;
        if (directive == "module") {
            Module m;
            std::string serial, interfaceId, type, state, clients;
            // Words are read as text first so that number() can accept hexadecimal. A short line
            // is allowed: "module 12 3" gives serial 12, interface 3, zeros for the rest and no
            // alias.
            words >> serial >> interfaceId >> type >> state >> clients >> m.alias;
            m.serial = number(serial), m.interfaceId = number(interfaceId), m.type = number(type);
            m.state = number(state), m.clients = number(clients);
            r.modules.push_back(m);
        } else if (directive == "pc-app" || directive == "vci-app") {
            App a;
            std::string version, date;
            // std::ws drops the blanks before the name; getline then takes the rest of the line,
            // so a name may contain spaces.
            words >> version >> date >> std::ws;
            std::getline(words, a.name);
            a.version = number(version), a.date = number(date);
            (directive == "pc-app" ? r.pcApps : r.vciApps).push_back(a);
        } else if (directive == "pc-version" || directive == "vci-version") {
            VersionEntry v;
            std::string rest;
            std::getline(words >> std::ws, rest);
            std::istringstream fields(rest);
            // Missing fields stay empty and anything after a fourth '|' is dropped: "Lib|1.2"
            // gives "Lib", "1.2", "", "".
            for (auto& field : v.fields) std::getline(fields, field, '|');
            (directive == "pc-version" ? r.pcVersions : r.vciVersions).push_back(v);
        } else if (directive == "status") {
            std::string function, code;
            words >> function >> code;
            // A repeated directive for the same function overwrites the earlier one. Code 0 lets
            // the call run normally, since callers of enter() go on when the status is zero.
            r.injected[function] = number(code);
        }
    }
    // Read after the scenario so that a saved alias wins over the one in the module line. A
    // missing state file just ends the loop at once, and a serial that matches no module is
    // ignored.
    std::ifstream state(r.scenario + ".state");
    std::string serial, alias;
    while (state >> serial >> alias)
        for (auto& m : r.modules)
            if (m.serial == number(serial)) m.alias = alias;
    return true;
}

// Writes the aliases of all modules, not just the changed one, because the file is replaced as a
// whole. Its only caller is compiled out with NURV_SIM_WITHOUT_CONFIG, hence maybe_unused. Caller
// holds r.mutex.
[[maybe_unused]] void saveAliases(const Runtime& r) {
    const std::string path = r.scenario + ".state";
    {
        // The inner scope closes and flushes the stream before the rename, so a reader finds
        // either the old file or the finished new one. Modules without an alias get no line,
        // because loadScenario reads words in pairs and would fall out of step.
        std::ofstream out(path + ".part", std::ios::trunc);
        for (const auto& m : r.modules)
            if (!m.alias.empty()) out << m.serial << ' ' << m.alias << '\n';
    }
    std::rename((path + ".part").c_str(), path.c_str());
}

// Returns the first match, so with duplicate serials the later modules cannot be reached by
// serial. The pointer leads into r.modules; use it only while holding r.mutex.
Module* findModule(Runtime& r, std::uint32_t serial) {
    for (auto& m : r.modules)
        if (m.serial == serial) return &m;
    return nullptr;
}

// Common entry of every call but construct/destruct: records it, then the injected status or
// NurvNotConstructed when the runtime is not constructed; NurvOk to go on.
NurvStatus enter(Runtime& r, const char* call) {
    // Logged before any check, so refused calls appear too. The scenario name outlives the last
    // destruct, so calls made after it are still logged.
    record(r.scenario.empty() ? std::string() : r.scenario, call);
    // Tested before the injected status: an injected code shows only while the runtime is
    // constructed.
    if (r.constructed == 0) return NurvNotConstructed;
    const auto injected = r.injected.find(call);
    return injected == r.injected.end() ? NurvOk : injected->second;
}

// Two-call protocol: NurvOk when buffer holds needed bytes (zeroed for filling).
NurvStatus sized(std::uint32_t* size, unsigned char* buffer, std::size_t needed) {
    // Also returns NurvOk for a null buffer, which is a pure size query; callers therefore test "s
    // || !buffer" before they write anything.
    if (!size) return NurvInvalidArgument;
    // The caller's size must be saved before *size is overwritten with the needed size, which is
    // reported even when the buffer is too small.
    const std::uint32_t given = *size;
    *size = static_cast<std::uint32_t>(needed);
    if (!buffer) return NurvOk;
    if (given < needed) return NurvBufferTooSmall;
    // The fill code relies on these zeros: putText writes no terminator, and fields that have no
    // scenario data are left untouched.
    std::memset(buffer, 0, needed);
    return NurvOk;
}

// memcpy rather than a cast, because the byte buffer need not be aligned for a 32-bit access.
void putWord(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
// Copies at most field - 1 bytes and relies on sized() having zeroed the rest for the terminator.
// With a field of 8, "abcdefghij" becomes "abcdefg" and a zero byte.
void putText(unsigned char* at, const std::string& text, std::size_t field) {
    std::memcpy(at, text.data(), std::min(text.size(), field - 1));
}

// Stores the address of the entries, which lie in the same caller buffer. The result is therefore
// tied to that buffer: a copy of the bytes elsewhere still points into the original.
void putList(unsigned char* at, std::uint32_t count, const unsigned char* entries) {
    NurvList list{count, 0, entries};
    std::memcpy(at, &list, sizeof list);
}

// ---- events ----

void eventLoop(int fifo, int wake) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fifo, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the FIFO, so a stop request wins and trigger lines not yet read are
        // dropped.
        if (fds[1].revents) break;
        char bytes[256];
        const ssize_t got = ::read(fifo, bytes, sizeof bytes);
        // The FIFO is non-blocking, so a read without data returns an error here and the loop goes
        // back to poll.
        if (got <= 0) continue;
        // A read may end in the middle of a line. After "3 1\n3 " the event 3/1 is dispatched and
        // "3 " stays in pending until its remainder arrives.
        pending.append(bytes, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::uint32_t type = 0, sub = 0;
            // Plain stream extraction reads decimal numbers here, unlike number(). A line without
            // two numbers is skipped.
            if (!(line >> type >> sub)) continue;
            Runtime& r = rt();
            // Taken before the targets are collected and held until the last callback returns.
            // That is what lets settleEvents wait for a dispatch simply by locking this mutex.
            std::lock_guard dispatch(r.dispatchMutex);
            std::vector<std::pair<NurvEventCallback, void*>> targets;
            {
                // Held only while the targets are copied. Keeping it during the callbacks would
                // deadlock any callback that calls back into the runtime.
                std::lock_guard lock(r.mutex);
                for (const auto& [handle, c] : r.connections)
                    if (c.callback && c.eventType == type) targets.emplace_back(c.callback, c.context);
            }
            for (const auto& [callback, context] : targets) callback(0, type, sub, context);
        }
    }
    ::close(fifo);
}

bool anyCallback(const Runtime& r) {
    for (const auto& [handle, c] : r.connections)
        if (c.callback) return true;
    return false;
}

// Starts the event thread when a callback exists and none runs. Caller holds r.mutex.
void startEvents(Runtime& r) {
    // One thread serves all connections, so a second registration finds it running and returns.
    if (r.events.joinable() || r.scenario.empty()) return;
    // O_RDWR keeps a writer open on the FIFO from this side, so a test that closes its end does
    // not leave poll reporting a hang-up over and over.
    const int fifo = ::open((r.scenario + ".trigger").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0) return;  // no FIFO: no events
    r.wake = ::eventfd(0, EFD_CLOEXEC);
    r.events = std::thread(eventLoop, fifo, r.wake);
}

// After a callback went: waits for a running dispatch and stops the thread when no callback is
// left. Called without r.mutex held; a call from a callback itself does not wait.
void settleEvents(Runtime& r) {
    std::thread stopping;
    // On the event thread itself dispatchMutex is already held by the running dispatch, and a
    // thread cannot join itself; waiting here would deadlock.
    if (r.events.joinable() && r.events.get_id() == std::this_thread::get_id()) return;
    {
        std::lock_guard dispatch(r.dispatchMutex);  // a running callback has returned
        std::lock_guard lock(r.mutex);
        // Other callbacks still need the thread. The wait for the running dispatch has already
        // happened through the lock above.
        if (anyCallback(r) || !r.events.joinable()) return;
        // An eventfd takes an 8-byte count. The loop does not read it back, so the descriptor
        // stays readable until the thread sees it.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(r.wake, &one, sizeof one);
        // Moving the thread out under the lock makes r.events not joinable, so a second caller
        // cannot join the same thread.
        stopping = std::move(r.events);
    }
    // Joined with both mutexes released, because the thread may still need them to finish a
    // dispatch it has begun.
    stopping.join();
    std::lock_guard lock(r.mutex);
    ::close(r.wake);
    r.wake = -1;
}

// Stops the thread when the library is unloaded with events still running.
struct StopAtUnload {
    ~StopAtUnload() {
        Runtime& r = rt();
        {
            std::lock_guard lock(r.mutex);
            r.connections.clear();
        }
        settleEvents(r);
    }
} stopAtUnload;

}  // namespace

extern "C" {

// Only the outermost call loads the scenario; nested calls just raise the count and do not notice
// a changed file or environment. A failed load leaves the count at 0, so the next call tries
// again.
__attribute__((visibility("default"))) NurvStatus NurvRtConstruct(unsigned char* scratch) {
    if (scratch) *scratch = 1;
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (r.constructed == 0 && !loadScenario(r)) {
        record(r.scenario, "NurvRtConstruct");
        return NurvSystemError;
    }
    ++r.constructed;
    record(r.scenario, "NurvRtConstruct");
    const auto injected = r.injected.find("NurvRtConstruct");
    return injected == r.injected.end() ? NurvOk : injected->second;
}

__attribute__((visibility("default"))) NurvStatus NurvRtDestruct() {
    Runtime& r = rt();
    {
        std::lock_guard lock(r.mutex);
        record(r.scenario, "NurvRtDestruct");
        if (r.constructed == 0) return NurvNotConstructed;
        // Nested users keep their connections until the count reaches 0. Clearing the map removes
        // the callbacks too, which lets settleEvents stop the thread.
        if (--r.constructed == 0) r.connections.clear();
    }
    // Outside the block above because settleEvents locks r.mutex itself, and the mutex is not
    // recursive.
    settleEvents(r);
    return NurvOk;
}

// Shared by both connect calls; call is the name used for the log and for the injected status.
// *handle is written only on success.
static NurvStatus connect(const char* call, std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle,
                          bool master) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, call)) return s;
    if (!handle) return NurvInvalidArgument;
    const Module* m = findModule(r, serial);
    if (!m) return NurvVciNotFound;
    if (m->interfaceId != interfaceId) return NurvInterfaceNotAvailable;
    // A VCI takes one connection at a time, whichever of the two connect calls opened it.
    for (const auto& [h, c] : r.connections)
        if (c.serial == serial && c.interfaceId == interfaceId) return NurvAlreadyConnected;
    Connection c;
    c.serial = serial, c.interfaceId = interfaceId, c.master = master;
    *handle = r.nextHandle++;
    r.connections[*handle] = c;
    return NurvOk;
}

__attribute__((visibility("default"))) NurvStatus NurvRtConnect(std::uint32_t serial, std::uint32_t interfaceId,
                                                                NurvHandle* handle) {
    return connect("NurvRtConnect", serial, interfaceId, handle, false);
}

__attribute__((visibility("default"))) NurvStatus NurvRtConnect_2(std::uint32_t serial, std::uint32_t interfaceId,
                                                                  NurvHandle* handle, char* options) {
    // Compares the first 12 characters, the length of "Owner=Master", so further text after it is
    // accepted. The match is case-sensitive, and null options mean no master.
    const bool master = options && std::strncmp(options, "Owner=Master", 12) == 0;
    return connect("NurvRtConnect_2", serial, interfaceId, handle, master);
}

__attribute__((visibility("default"))) NurvStatus NurvRtDisconnect(NurvHandle handle) {
    Runtime& r = rt();
    {
        std::lock_guard lock(r.mutex);
        if (const NurvStatus s = enter(r, "NurvRtDisconnect")) return s;
        // The callback is stored in the connection, so erasing it also ends event delivery;
        // settleEvents then waits for a dispatch that already copied it.
        if (r.connections.erase(handle) == 0) return NurvInvalidHandle;
    }
    settleEvents(r);
    return NurvOk;
}

__attribute__((visibility("default"))) NurvStatus NurvRtGetModuleIds(std::uint32_t* size, unsigned char* buffer) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtGetModuleIds")) return s;
    const std::size_t count = r.modules.size();
    // With no modules the needed size is still one NurvList, and the caller gets a list with count
    // 0.
    if (const NurvStatus s = sized(size, buffer, sizeof(NurvList) + count * NurvModuleEntrySize); s || !buffer)
        return s;
    unsigned char* entries = buffer + sizeof(NurvList);
    putList(buffer, static_cast<std::uint32_t>(count), entries);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* e = entries + i * NurvModuleEntrySize;
        const Module& m = r.modules[i];
        // Entry layout: state at byte 0, serial at 4, interface at 8, type at 12. This differs
        // from the order in the scenario line.
        putWord(e, m.state), putWord(e + 4, m.serial), putWord(e + 8, m.interfaceId), putWord(e + 12, m.type);
    }
    return NurvOk;
}

// Fills a NurvList followed directly by its entries, for either application list. Caller holds
// r.mutex and has passed enter().
static NurvStatus apps(const std::vector<App>& list, bool vci, std::uint32_t* size, unsigned char* buffer) {
    const std::size_t entrySize = vci ? NurvVciAppEntrySize : NurvPcAppEntrySize;
    if (const NurvStatus s = sized(size, buffer, sizeof(NurvList) + list.size() * entrySize); s || !buffer) return s;
    unsigned char* entries = buffer + sizeof(NurvList);
    putList(buffer, static_cast<std::uint32_t>(list.size()), entries);
    // VCI entries have 4 bytes before the name, which stay zero. Version and date thus lie at 256
    // and 260 in a PC entry, and at 260 and 264 in a VCI entry.
    const std::size_t name = vci ? 4 : 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        unsigned char* e = entries + i * entrySize;
        putText(e + name, list[i].name, NurvTextFieldSize);
        putWord(e + name + 256, list[i].version);
        putWord(e + name + 260, list[i].date);
    }
    return NurvOk;
}

// Returns null for an unknown handle. The pointer is into r.connections, so it is good only while
// r.mutex is held.
static const Connection* connectionOf(Runtime& r, NurvHandle handle) {
    const auto c = r.connections.find(handle);
    return c == r.connections.end() ? nullptr : &c->second;
}

__attribute__((visibility("default"))) NurvStatus NurvRtGetAppsPC(std::uint32_t* size, unsigned char* buffer) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtGetAppsPC")) return s;
    return apps(r.pcApps, false, size, buffer);
}

__attribute__((visibility("default"))) NurvStatus NurvRtGetAppsVCI(NurvHandle handle, std::uint32_t serial,
                                                                   std::uint32_t, std::uint32_t* size,
                                                                   unsigned char* buffer) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtGetAppsVCI")) return s;
    const Connection* c = connectionOf(r, handle);
    // A valid handle opened for another serial is refused as well. The list itself is the same for
    // every VCI in the scenario.
    if (!c || c->serial != serial) return NurvInvalidHandle;
    return apps(r.vciApps, true, size, buffer);
}

__attribute__((visibility("default"))) NurvStatus NurvRtGetVersionInformation_2(NurvHandle handle, std::uint32_t serial,
                                                                                std::uint32_t* size,
                                                                                unsigned char* buffer) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtGetVersionInformation_2")) return s;
    const Connection* c = connectionOf(r, handle);
    if (!c || c->serial != serial) return NurvInvalidHandle;
    const std::size_t pcBytes = r.pcVersions.size() * NurvVersionEntrySize;
    const std::size_t vciBytes = r.vciVersions.size() * NurvVersionEntrySize;
    // Buffer order: block, PC list, VCI list, PC entries, VCI entries. With 2 PC entries and 1 VCI
    // entry, the VCI entry starts at header + 2 * NurvVersionEntrySize.
    const std::size_t header = sizeof(NurvVersionBlock) + 2 * sizeof(NurvList);
    if (const NurvStatus s = sized(size, buffer, header + pcBytes + vciBytes); s || !buffer) return s;
    unsigned char* pcList = buffer + sizeof(NurvVersionBlock);
    unsigned char* vciList = pcList + sizeof(NurvList);
    unsigned char* pcEntries = buffer + header;
    unsigned char* vciEntries = pcEntries + pcBytes;
    // The block points at the two list headers inside this buffer, and each header points at its
    // own entries.
    const NurvVersionBlock block{reinterpret_cast<const NurvList*>(pcList), reinterpret_cast<const NurvList*>(vciList)};
    std::memcpy(buffer, &block, sizeof block);
    putList(pcList, static_cast<std::uint32_t>(r.pcVersions.size()), pcEntries);
    putList(vciList, static_cast<std::uint32_t>(r.vciVersions.size()), vciEntries);
    auto fill = [](unsigned char* at, const std::vector<VersionEntry>& list) {
        for (std::size_t i = 0; i < list.size(); ++i)
            for (std::size_t f = 0; f < 4; ++f)
                putText(at + i * NurvVersionEntrySize + f * NurvTextFieldSize, list[i].fields[f], NurvTextFieldSize);
    };
    fill(pcEntries, r.pcVersions);
    fill(vciEntries, r.vciVersions);
    return NurvOk;
}

// Needs no connection, only a known serial. Alias and client count are filled in; the other bytes
// remain zero.
__attribute__((visibility("default"))) NurvStatus NurvRtGetModuleInfo_4(std::uint32_t serial, std::uint32_t* size,
                                                                        unsigned char* buffer) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtGetModuleInfo_4")) return s;
    const Module* m = findModule(r, serial);
    if (!m) return NurvVciNotFound;
    if (const NurvStatus s = sized(size, buffer, NurvModuleInfoSize); s || !buffer) return s;
    // The alias may use the space up to the client count, less one byte for the terminator.
    putText(buffer + NurvModuleInfoAliasOffset, m->alias, NurvModuleInfoClientsOffset - NurvModuleInfoAliasOffset);
    putWord(buffer + NurvModuleInfoClientsOffset, m->clients);
    return NurvOk;
}

__attribute__((visibility("default"))) NurvStatus NurvRtSetEventCallback(NurvHandle handle, std::uint32_t eventType,
                                                                         NurvEventCallback callback, void* context) {
    Runtime& r = rt();
    {
        std::lock_guard lock(r.mutex);
        if (const NurvStatus s = enter(r, "NurvRtSetEventCallback")) return s;
        const auto c = r.connections.find(handle);
        if (c == r.connections.end()) return NurvInvalidHandle;
        c->second.callback = callback;
        c->second.eventType = eventType;
        // Clearing the callback also forgets the context, so no pointer to the caller's data is
        // kept.
        c->second.context = callback ? context : nullptr;
        if (callback) {
            // Called inside the lock, as startEvents requires. Without a FIFO the registration
            // still succeeds, but no events arrive.
            startEvents(r);
            return NurvOk;
        }
    }
    settleEvents(r);
    return NurvOk;
}

#ifndef NURV_SIM_WITHOUT_CONFIG
__attribute__((visibility("default"))) NurvStatus NurvRtSetConfigItems(NurvHandle handle,
                                                                       const NurvConfigItemList* items) {
    Runtime& r = rt();
    std::lock_guard lock(r.mutex);
    if (const NurvStatus s = enter(r, "NurvRtSetConfigItems")) return s;
    const Connection* c = connectionOf(r, handle);
    if (!c) return NurvInvalidHandle;
    // Accepts exactly one item, and only from a master connection; a non-master gets the same
    // status as a malformed list.
    if (!c->master || !items || items->count != 1 || !items->first) return NurvInvalidArgument;
    if (items->first->id != NurvConfigAliasName) return NurvInvalidArgument;
    const std::size_t field = NurvModuleInfoClientsOffset - NurvModuleInfoAliasOffset;
    // strnlen bounds the read in case the value has no terminator, and cuts the alias to the
    // length NurvRtGetModuleInfo_4 can return.
    const std::string alias(items->first->value, strnlen(items->first->value, field - 1));
    Module* m = findModule(r, c->serial);
    if (!m) return NurvVciNotFound;
    // Takes effect at once for NurvRtGetModuleInfo_4; the saved file carries it over to the next
    // session.
    m->alias = alias;
    saveAliases(r);
    return NurvOk;
}
#endif

}  // extern "C"
