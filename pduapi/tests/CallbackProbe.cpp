// Loads the library named first (local-server mode, its ZORV_EMB laid out beside it) and lets a
// callback call back in while the library is torn down, as the second argument says:
//   get-during-destruct | get-during-unload | get-during-exit   a link callback fetches its events
//       (and calls other functions) while the main thread runs PDUDestruct, unloads the library
//       or ends the process
//   lost-get-during-destruct   the same from the lost-communication callback
//   destruct-in-link | destruct-in-lost   the callback itself calls PDUDestruct; afterwards the
//       main thread constructs again and unloads
//   give-back-during-destruct   a link callback fetches its events, then gives each back while
//       the main thread runs PDUDestruct
// Exit status 0 when every call returned what it should; 1 with a message on stderr otherwise;
// 2 when the library cannot be loaded. A hang is the caller's to notice.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "outside/pdu/pdu_api.h"

namespace {

struct Functions {
#define PROBE_SLOT(name) decltype(&::name) name = nullptr;
    PROBE_SLOT(PDUConstruct)
    PROBE_SLOT(PDUDestruct)
    PROBE_SLOT(PDUModuleConnect)
    PROBE_SLOT(PDUCreateComLogicalLink)
    PROBE_SLOT(PDURegisterEventCallback)
    PROBE_SLOT(PDUConnect)
    PROBE_SLOT(PDUGetEventItem)
    PROBE_SLOT(PDUDestroyItem)
    PROBE_SLOT(PDUGetTimestamp)
    PROBE_SLOT(PDUGetLastError)
#undef PROBE_SLOT
} f;

std::string mode;
pid_t mainThread = 0;
std::atomic<bool> entered{false};
std::atomic<bool> fetched{false};
std::atomic<bool> tearingDown{false};
std::atomic<bool> done{false};
std::atomic<int> failures{0};

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "callback probe (%s): %s\n", mode.c_str(), what);
    ++failures;
}

// Polls until cond holds, at most 20 s.
template <class Cond>
bool waitFor(Cond cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool mainThreadBlocked() {
    std::ifstream stat("/proc/self/task/" + std::to_string(mainThread) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Calls back in: the events of the level, then functions that need the back end.
void callBackIn(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC self) {
    PDU_EVENT_ITEM* item = nullptr;
    while (f.PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR)
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    UNUM32 timestamp = 0, hCoP = 0, extra = 0;
    T_PDU_ERR_EVT error{};
    f.PDUGetTimestamp(1, &timestamp);
    f.PDUGetLastError(hMod, hCLL, &error, &hCoP, &timestamp, &extra);
    f.PDURegisterEventCallback(hMod, hCLL, self);
}

void onEvent(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void*) {
    if (entered.exchange(true)) return;
    if (mode.rfind("destruct-in-", 0) == 0) {
        const T_PDU_ERROR status = f.PDUDestruct();
        check(status == PDU_STATUS_NOERROR || status == PDU_ERR_FCT_FAILED, "PDUDestruct in the callback");
        if (status == PDU_STATUS_NOERROR) {
            PDU_EVENT_ITEM* item = nullptr;
            check(f.PDUGetEventItem(hMod, hCLL, &item) == PDU_ERR_PDUAPI_NOT_CONSTRUCTED, "destructed in the callback");
        }
    } else if (mode == "give-back-during-destruct") {
        std::vector<PDU_EVENT_ITEM*> items;
        for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR;)
            items.push_back(item);
        check(!items.empty(), "no event item fetched");
        fetched = true;
        waitFor([] { return tearingDown.load(); });
        waitFor(mainThreadBlocked);
        for (PDU_EVENT_ITEM* item : items)
            check(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)) == PDU_STATUS_NOERROR,
                  "an event item given back during PDUDestruct");
    } else {
        // Once the main thread waits in the tear-down, call back in.
        waitFor([] { return tearingDown.load(); });
        waitFor(mainThreadBlocked);
        callBackIn(hMod, hCLL, &onEvent);
    }
    done = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    mode = argv[2];
    mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
#define PROBE_BIND(name) f.name = reinterpret_cast<decltype(f.name)>(::dlsym(library, #name));
    PROBE_BIND(PDUConstruct)
    PROBE_BIND(PDUDestruct)
    PROBE_BIND(PDUModuleConnect)
    PROBE_BIND(PDUCreateComLogicalLink)
    PROBE_BIND(PDURegisterEventCallback)
    PROBE_BIND(PDUConnect)
    PROBE_BIND(PDUGetEventItem)
    PROBE_BIND(PDUDestroyItem)
    PROBE_BIND(PDUGetTimestamp)
    PROBE_BIND(PDUGetLastError)
#undef PROBE_BIND

    char options[] = "";
    if (f.PDUConstruct(options, nullptr) != PDU_STATUS_NOERROR) return 2;
    const bool lost = mode == "lost-get-during-destruct" || mode == "destruct-in-lost";
    UNUM32 timestamp = 0;
    if (lost) {
        // The server closes the connection instead of answering.
        check(f.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, &onEvent) == PDU_STATUS_NOERROR, "module callback");
        check(f.PDUGetTimestamp(1, &timestamp) == PDU_ERR_COMM_PC_TO_VCI_FAILED, "lost connection");
    } else {
        // The link's status event of PDUConnect.
        UNUM32 hCLL = 0;
        check(f.PDUModuleConnect(1) == PDU_STATUS_NOERROR, "PDUModuleConnect");
        check(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr) == PDU_STATUS_NOERROR, "link");
        check(f.PDURegisterEventCallback(1, hCLL, &onEvent) == PDU_STATUS_NOERROR, "link callback");
        check(f.PDUConnect(1, hCLL) == PDU_STATUS_NOERROR, "PDUConnect");
    }
    check(waitFor([] { return entered.load(); }), "no callback");

    if (mode.rfind("destruct-in-", 0) == 0) {
        check(waitFor([] { return done.load(); }), "callback did not return");
        // Destructed (or refused): either way the library goes on working.
        const T_PDU_ERROR after = f.PDUGetTimestamp(1, &timestamp);
        if (after == PDU_ERR_PDUAPI_NOT_CONSTRUCTED) {
            check(f.PDUConstruct(options, nullptr) == PDU_STATUS_NOERROR, "construct again");
            check(f.PDUGetTimestamp(1, &timestamp) == PDU_STATUS_NOERROR, "timestamp after constructing again");
        }
        check(f.PDUDestruct() == PDU_STATUS_NOERROR, "PDUDestruct after the callback");
        ::dlclose(library);
        return failures ? 1 : 0;
    }

    if (mode == "give-back-during-destruct") check(waitFor([] { return fetched.load(); }), "nothing fetched");
    tearingDown = true;
    if (mode == "get-during-exit") std::exit(failures ? 1 : 0);  // the library is released at exit
    if (mode == "get-during-unload") {
        ::dlclose(library);
    } else {
        check(f.PDUDestruct() == PDU_STATUS_NOERROR, "PDUDestruct");
        ::dlclose(library);
    }
    check(done.load(), "callback not finished when the tear-down returned");
    return failures ? 1 : 0;
}
