// Local-server mode of libzorvEmbPDU.so against ZORV_EMB: round trips of PDUGetTimestamp (the
// general slot) and PDUGetComParam (a link's slot), one thread and four threads on four links,
// with the trace off and with the default DPDU trace, beside a bare loopback TCP line ping-pong
// with TCP_NODELAY (the limit); and RESULT events per second through the callback,
// PDUGetEventItem and PDUDestroyItem.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchMain.h"
#include "outside/pdu/PduApiBinding.h"
#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Atomic, so onEvent may run on any thread and for several links at once; a single increment keeps
// the callback's own cost small.
std::atomic<int> available{0};
void onEvent(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void*) { available.fetch_add(1); }

// A folder with ZORV_EMB and its scenario, and lib/ with the library and its ini; constructed,
// module 1 connected, four links online.
struct LocalServer {
    std::unique_ptr<vorm::pdu::PduApiBinding> binding;
    UNUM32 links[4] = {};

    // One port number goes into both the scenario and the ini, so that both sides name the same
    // port. Each server has its own copy of the library file, because the dynamic loader treats
    // separate files as separate libraries; the traced and untraced servers can then exist side by
    // side in one process.
    LocalServer(const fs::path& root, const std::string& logFlags) {
        const std::string port = std::to_string(vormtest::freeLoopbackPort());
        fs::create_directories(root / "lib");
        fs::copy_file(ZORV_EMB_PROGRAM, root / "ZORV_EMB");
        // The temporary stream is closed at the end of this statement, so the scenario is
        // completely written before anything is started.
        std::ofstream(root / "ZORV_EMB.scenario")
            << "port " << port << "\nmodule 1 AVAIL Bench\nresponse 22f190 62f19041\n"
            << "comparam 001200000c000000050100000100000096000000\n";
        fs::copy_file(ZORV_LIBRARY, root / "lib/libzorvEmbPDU.so");
        std::ofstream(root / "lib/zorvPDU.ini")
            << "[Config]\nMode=3\nLogFlags=" << logFlags << "\nPort=" << port << "\n";
        binding = std::make_unique<vorm::pdu::PduApiBinding>((root / "lib/libzorvEmbPDU.so").string());
        const auto& f = binding->functions();
        char options[] = "";
        // A nonzero status means failure, and the || skips the connect when the construct has
        // already failed.
        if (f.PDUConstruct(options, nullptr) || f.PDUModuleConnect(1)) throw std::runtime_error("no local server");
        for (UNUM32& link : links) {
            if (f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &link, nullptr) || f.PDUConnect(1, link))
                throw std::runtime_error("no link");
            f.PDURegisterEventCallback(1, link, onEvent);
            // Empties the queue of events left from connecting, so that ResultEvents later fetches
            // only those of its own primitives. Each item is freed before the next fetch
            // overwrites the pointer.
            for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, link, &item) == PDU_STATUS_NOERROR;)
                f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        }
    }
    // The body runs before the members are destroyed, so the library is still bound when
    // PDUDestruct is called.
    ~LocalServer() { binding->functions().PDUDestruct(); }
};

struct Setup {
    fs::path root;
    std::unique_ptr<LocalServer> traceOff, traceOn;
    Setup() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and root is
        // taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "zorvemb-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        root = pattern;
        traceOff = std::make_unique<LocalServer>(root / "off", "0");
        traceOn = std::make_unique<LocalServer>(root / "on", "1");
    }
    ~Setup() {
        // Both servers go before the folder that holds their program, library and ini. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        traceOff.reset();
        traceOn.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on first use, and C++ makes other threads wait until it is complete, so the four threads
// of GetComParam share one Setup. The first call starts both servers, whichever is asked for.
Setup& setup() {
    static Setup instance;
    return instance;
}

LocalServer& server(int traced) { return traced ? *setup().traceOn : *setup().traceOff; }
const char* label(int traced) { return traced ? "DPDU trace" : "trace off"; }

void GetTimestamp(benchmark::State& state) {
    const auto& f = server(static_cast<int>(state.range(0))).binding->functions();
    UNUM32 timestamp = 0;
    for (auto _ : state)
        if (f.PDUGetTimestamp(1, &timestamp)) state.SkipWithError("PDUGetTimestamp failed");
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

void GetComParam(benchmark::State& state) {
    LocalServer& s = server(static_cast<int>(state.range(0)));
    const auto& f = s.binding->functions();
    // With four threads, indexes 0 to 3 give each thread a link of its own; a single thread uses
    // link 0.
    const UNUM32 link = s.links[state.thread_index() % 4];
    for (auto _ : state) {
        PDU_PARAM_ITEM* item = nullptr;
        if (f.PDUGetComParam(1, link, 12, &item)) state.SkipWithError("PDUGetComParam failed");
        // Freed within the timed loop, so a round trip includes the release and items do not pile
        // up.
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

// A ComPrimitive whose three events (EXECUTING, RESULT, FINISHED) are fetched and freed.
void ResultEvents(benchmark::State& state) {
    LocalServer& s = server(0);
    const auto& f = s.binding->functions();
    const UNUM32 link = s.links[0];
    // These are the bytes 22f190 of the scenario's response line, which pairs them with 62f19041.
    UNUM8 request[] = {0x22, 0xF1, 0x90};
    std::size_t events = 0;
    for (auto _ : state) {
        UNUM32 hCoP = 0;
        if (f.PDUStartComPrimitive(1, link, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &hCoP)) {
            state.SkipWithError("PDUStartComPrimitive failed");
            // Leaves the loop at once: without a started primitive the fetch loop below would wait
            // for events that do not come.
            break;
        }
        // Polls without sleeping and counts only successful fetches, so a pass ends when all three
        // events are freed and the next one starts without leftovers.
        for (int fetched = 0; fetched < 3;) {
            PDU_EVENT_ITEM* item = nullptr;
            if (f.PDUGetEventItem(1, link, &item) == PDU_STATUS_NOERROR) {
                f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
                ++fetched;
            }
        }
        events += 3;
    }
    // kIsRate divides the total by the elapsed time: 1000 passes count as 3000 events.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// The limit: one line out and one line back over loopback TCP with TCP_NODELAY.
void TcpPingPong(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // No port was set, so bind lets the kernel choose one; getsockname writes it back into
    // address, which the connect below then uses.
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    ::listen(listener, 1);
    // The socket already listens when this thread starts, so the client's connect succeeds even
    // before accept is reached. The loop answers each receive with one fixed line and ends when
    // the client closes.
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const char reply[] = "S,420c,000000000064000000\r\n";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set on both ends, so that neither side's short line is held back to be merged with later
    // data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const char line[] = "SIMU,420c,01000000\n";
    char buffer[256];
    for (auto _ : state) {
        ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        ::recv(fd, buffer, sizeof buffer, 0);
    }
    ::close(fd);
    // Joined only after the client socket is closed, since that close is what ends the echo loop;
    // joining first would wait forever.
    echo.join();
    ::close(listener);
}

}  // namespace

// Wall-clock time is used throughout, because a round trip is mostly waiting for the other side,
// which the calling thread's CPU time would leave out.
BENCHMARK(TcpPingPong)->UseRealTime();
BENCHMARK(GetTimestamp)->DenseRange(0, 1)->UseRealTime();
BENCHMARK(GetComParam)->DenseRange(0, 1)->UseRealTime();
BENCHMARK(GetComParam)->DenseRange(0, 1)->Threads(4)->UseRealTime();
BENCHMARK(ResultEvents)->UseRealTime();
VORM_BENCHMARK_MAIN();
