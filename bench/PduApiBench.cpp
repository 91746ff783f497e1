// PDUGetTimestamp and PDUGetComParam (with the release of its item) on SimPDU directly, the limit,
// beside the same calls through libzorvEmbPDU.so in forwarding mode, with the trace off
// ("LogFlags" 0) and with the default DPDU trace, which flushes every line; and PDUGetComParam in
// mirror mode, its line going to a listener thread, beside forwarding mode (the limit).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchMain.h"
#include "outside/pdu/PduApiBinding.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// One D-PDU API, constructed, with module 1 connected and a link whose ComParam 12 is set.
struct Api {
    std::unique_ptr<vorm::pdu::PduApiBinding> binding;
    UNUM32 hCLL = 0;

    // The D-PDU functions return 0 for success, so the chain stops at the first call that fails
    // and a later call runs only after the earlier ones succeeded. The link handle is filled in by
    // the last call of the chain.
    Api(const std::string& library, const fs::path& scenario) {
        binding = std::make_unique<vorm::pdu::PduApiBinding>(library);
        const auto& f = binding->functions();
        std::string options = "scenario='" + scenario.string() + "'";
        if (f.PDUConstruct(options.data(), nullptr) || f.PDUModuleConnect(1) ||
            f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &hCLL, nullptr))
            throw std::runtime_error("set-up of " + library + " failed");
        UNUM32 value = 150;
        // The item points to the local value, which has to live until PDUSetComParam returns.
        // GetComParam later reads this same ComParam 12.
        PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &value};
        if (f.PDUSetComParam(1, hCLL, &param)) throw std::runtime_error("PDUSetComParam failed");
    }
    // The body runs before the members are destroyed, so the binding is still there for this call.
    ~Api() { binding->functions().PDUDestruct(); }
};

// Accepts mirror connections on 127.0.0.1 and reads everything they send.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname then tells which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        ::listen(fd_, 4);
        // Started after listen, so accept has a listening socket from the start. Connections are
        // served one after another, and a further one waits until the current one is closed.
        thread_ = std::thread([this] {
            for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                char buffer[65536];
                // The data is thrown away, but it has to be read: with full socket buffers the
                // sender would block and the benchmark would measure that.
                while (::recv(client, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(client);
            }
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown above wakes a waiting accept, whose error ends the loop. A std::thread must
        // be joined before it is destroyed, or the program terminates.
        thread_.join();
    }
    uint16_t port = 0;

private:
    int fd_ = -1;
    std::thread thread_;
};

class Setup {
public:
    Setup() {
        std::string pattern = (fs::temp_directory_path() / "pduapi-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        root_ = pattern;
        writeFile(root_ / "scenario.txt", "module 1 1 AVAIL Alpha\n");
        direct = std::make_unique<Api>(SIMPDU_LIBRARY, root_ / "scenario.txt");
        traceOff = std::make_unique<Api>(folder("off", "0"), root_ / "scenario.txt");
        traceOn = std::make_unique<Api>(folder("on", "1"), root_ / "scenario.txt");
        // listener_ is a member, so it was constructed before this body began and its port is
        // already known.
        mirror = std::make_unique<Api>(folder("mirror", "0", "2", listener_.port), root_ / "scenario.txt");
    }
    ~Setup() {
        // The four are closed before their files are removed. The mirror also has to go before
        // listener_, which is destroyed after this body: while its connection is open, the
        // listener's thread stays in recv and the join would wait.
        direct.reset();
        traceOff.reset();
        traceOn.reset();
        mirror.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::unique_ptr<Api> direct, traceOff, traceOn, mirror;

private:
    // A folder with a copy of the library forwarding to a copy of SimPDU, and the ini.
    std::string folder(const std::string& name, const std::string& logFlags, const std::string& mode = "1",
                       uint16_t port = 82) {
        // Each configuration has its own folder because the ini lies beside the library. For the
        // mirror the ini has Mode=2, LogFlags=0 and the listener's port; the forwarding ones use
        // Mode=1 and the default port 82.
        const fs::path lib = root_ / name;
        fs::create_directories(lib);
        fs::copy_file(ZORV_LIBRARY, lib / "libzorvEmbPDU.so");
        fs::copy_file(SIMPDU_LIBRARY, lib / "libSimPDU.so");
        writeFile(lib / "zorvPDU.ini", "[Config]\nMode=" + mode + "\nLogFlags=" + logFlags +
                                           "\nPort=" + std::to_string(port) + "\n[D-PDU_API]\nTarget_Dll=SimPDU.dll\n");
        return (lib / "libzorvEmbPDU.so").string();
    }
    fs::path root_;
    Listener listener_;
};

Setup& setup() {
    // Built at the first call and not at program start, then shared by the benchmarks; it is
    // destroyed at exit.
    static Setup instance;
    return instance;
}

// The numbers are the benchmark argument and also the index into Names, so both must keep the same
// order.
Api& api(int which) {
    if (which == 0) return *setup().direct;
    if (which == 3) return *setup().mirror;
    return which == 1 ? *setup().traceOff : *setup().traceOn;
}

const char* const Names[] = {"SimPDU directly", "forwarding, trace off", "forwarding, DPDU trace", "mirror, trace off"};

void GetTimestamp(benchmark::State& state) {
    const auto& f = api(static_cast<int>(state.range(0))).binding->functions();
    UNUM32 timestamp = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.PDUGetTimestamp(1, &timestamp));
    state.SetLabel(Names[state.range(0)]);
}

void GetComParam(benchmark::State& state) {
    Api& target = api(static_cast<int>(state.range(0)));
    const auto& f = target.binding->functions();
    for (auto _ : state) {
        PDU_PARAM_ITEM* item = nullptr;
        benchmark::DoNotOptimize(f.PDUGetComParam(1, target.hCLL, 12, &item));
        // The release belongs to the measured time, and without it each iteration would leave an
        // item behind.
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    state.SetLabel(Names[state.range(0)]);
}

}  // namespace

// DenseRange includes both ends: 0 to 2 leaves out the mirror, 0 to 3 below includes it.
BENCHMARK(GetTimestamp)->DenseRange(0, 2);
BENCHMARK(GetComParam)->DenseRange(0, 3);
VORM_BENCHMARK_MAIN();
