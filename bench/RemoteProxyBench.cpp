// The remote runtime's proxy: 1 GiB relayed from standard input through an echoing simulated module
// back to standard output, and the round trip of 1 KiB frames, beside socat in the identical
// pipeline (socat STDIO TCP:...) and a direct connection to the module without a relay (the
// limit). Runs in a private network namespace, since the program joins the module group.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "VormRemoteRuntime/tests/NetNamespace.h"
#include "bench/BenchMain.h"

extern char** environ;

namespace {

// The simulated module's address: main adds it to the loopback interface and writes it into the
// scenario, and the socat and direct relays connect to it.
constexpr const char* ModuleAddress = "127.0.0.2";
constexpr std::size_t RelayBytes = std::size_t(1) << 30;
constexpr std::size_t FrameBytes = 1024;

std::string tempFolder;

// A child on two pipes: the bench writes `in`, reads `out`.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

// Starts a program found through PATH with its standard input and output on pipes. O_CLOEXEC keeps
// the bench's own pipe ends out of the child, which would otherwise hold its input open and miss
// the end of file; the copies on descriptors 0 and 1 do not carry the flag. The parent closes the
// child's ends so that a read sees the end when the child exits.
Child spawn(const std::vector<std::string>& words) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // argv needs writable strings, and the words are const. The copy must live until the spawn
    // call returns.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    Child child;
    const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

// Closing the pipes is the only signal to stop: the child has to exit when its input ends, or
// waitpid blocks for good.
void end(Child& child) {
    if (child.in >= 0) ::close(child.in);
    if (child.out >= 0) ::close(child.out);
    ::waitpid(child.pid, nullptr, 0);
}

// A pipe or socket may take only part of the data, so the loop goes on with the rest. Interrupted
// calls are repeated. With SIGPIPE ignored in main, a reader that has gone shows up here as an
// exception.
void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("write failed");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Returns only with exactly n bytes; an end of file before that throws.
void readAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw std::runtime_error("read failed");
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

// One relay under test: bytes written to `in` come back on `out`.
struct Relay {
    Child child;  // pid -1 for the direct connection
    // Copies of the child's descriptors, or one socket in both fields for the direct connection.
    int in = -1;
    int out = -1;
};

Relay proxyRelay() {
    // The number matches the key in the scenario main writes. No address is passed, unlike for
    // socat.
    Relay r{spawn({VORM_REMOTE_RUNTIME_PROGRAM, "-m12345"})};
    r.in = r.child.in;
    r.out = r.child.out;
    return r;
}

Relay socatRelay() {
    Relay r{spawn({"socat", "STDIO", std::string("TCP:") + ModuleAddress + ":1415"})};
    r.in = r.child.in;
    r.out = r.child.out;
    return r;
}

Relay directRelay() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1415);
    ::inet_pton(AF_INET, ModuleAddress, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    // Sends small frames at once; otherwise TCP could hold one back until earlier data is
    // acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Relay r;
    r.in = fd;
    r.out = fd;
    return r;
}

// The pid tells the two kinds apart. A child's pipes are closed by end(); the direct socket is in
// both fields and must be closed once only.
void close(Relay& r) {
    if (r.child.pid >= 0) {
        end(r.child);
    } else {
        ::close(r.in);
    }
}

// The first round trip waits for discovery and the connection; it is not measured.
void warmUp(Relay& r) {
    std::vector<char> frame(FrameBytes, 'w');
    writeAll(r.in, frame.data(), frame.size());
    readAll(r.out, frame.data(), frame.size());
}

void throughput(benchmark::State& state, Relay (*make)()) {
    Relay r = make();
    warmUp(r);
    std::vector<char> outgoing(512000, 'x'), incoming(512000);
    for (auto _ : state) {
        // Writing and reading have to overlap: the data comes back while it is being sent, and
        // with nobody reading, the pipes and socket buffers would fill and block both sides.
        std::thread writer([&] {
            // 1073741824 bytes are 2097 chunks of 512000 and a last one of 77824, which the
            // std::min cuts to size.
            for (std::size_t done = 0; done < RelayBytes; done += outgoing.size()) {
                writeAll(r.in, outgoing.data(), std::min(outgoing.size(), RelayBytes - done));
            }
        });
        for (std::size_t done = 0; done < RelayBytes;) {
            const ssize_t n = ::read(r.out, incoming.data(), std::min(incoming.size(), RelayBytes - done));
            if (n <= 0) throw std::runtime_error("relay ended early");
            done += static_cast<std::size_t>(n);
        }
        // The thread uses r and outgoing by reference, so it must finish before the next pass or
        // close().
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RelayBytes));
    close(r);
}

// One frame is under way at a time: the next leaves only after all 1024 bytes are back, so the
// time is latency, not throughput.
void roundTrip(benchmark::State& state, Relay (*make)()) {
    Relay r = make();
    warmUp(r);
    std::vector<char> frame(FrameBytes, 'r');
    for (auto _ : state) {
        writeAll(r.in, frame.data(), frame.size());
        readAll(r.out, frame.data(), frame.size());
    }
    close(r);
}

// A single pass already moves 1 GiB. Wall time counts because the relaying is done in other
// processes.
BENCHMARK_CAPTURE(throughput, proxy, proxyRelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(throughput, socat, socatRelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(throughput, direct, directRelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(roundTrip, proxy, proxyRelay)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(roundTrip, socat, socatRelay)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(roundTrip, direct, directRelay)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    vormtest::isolateUntilExit();
    std::signal(SIGPIPE, SIG_IGN);
    // Comes before any spawn, so the module and the relays inherit the private network.
    const std::string refusal = vormtest::enterPrivateNetwork();
    if (!refusal.empty()) {
        std::fprintf(stderr, "RemoteProxyBench skipped: no private network namespace: %s\n", refusal.c_str());
        // Returns 0 so that a host which refuses the namespace counts as skipped, not failed.
        return 0;
    }
    vormtest::addLoopbackAddress(ModuleAddress);
    std::string folder = (std::filesystem::temp_directory_path() / "vorm-remote-bench.XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so folder holds the real name from
    // here on.
    if (!::mkdtemp(folder.data())) return 1;
    tempFolder = folder;
    ::setenv("TEMP", folder.c_str(), 1);  // the program's log goes there
    const std::string scenario = tempFolder + "/echo.scn";
    if (FILE* f = std::fopen(scenario.c_str(), "w")) {
        std::fprintf(f, "address %s\nkey 12345\nperiod 100\necho\n", ModuleAddress);
        std::fclose(f);
    }
    Child module = spawn({VORM_SIM_MODULE_PROGRAM, scenario});
    char ready[6];
    // Blocks until the module has printed six bytes, so no relay starts before it; throws if the
    // module exits first.
    readAll(module.out, ready, sizeof ready);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The module is waited for before its scenario folder is removed.
    end(module);
    std::filesystem::remove_all(tempFolder);
    return 0;
}
