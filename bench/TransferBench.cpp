// Upload ("Load") and download ("Save") throughput of the running VormRuntime in base64 pieces,
// stored with the default encryption, beside `base64 -d` of the same base64 text into a file,
// `base64` of the same bytes to /dev/null and a plain file copy. Counters: payload bytes per
// second and the peak resident memory of the process that did the work (VmHWM of the runtime and
// of the peers). The file size is $VORM_TRANSFER_MB (default 64). BM_RuntimeDownloadPeak saves
// files of 16 MB and 200 MB from a freshly started runtime: the 200 MB run gives its peak as a
// ratio to the 16 MB one (peakRatioTo16MB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "outside/Valdex/Valdex.h"
#include "streamfactory/tests/TestKeys.h"
#include "util/Base64.h"
#include "util/CComm.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::size_t fileSize() {
    const char* mb = std::getenv("VORM_TRANSFER_MB");
    return static_cast<std::size_t>(mb ? std::atoi(mb) : 64) << 20;
}

// The benchmark's folder: caches, logs, registry file and peer files.
const fs::path& workFolder() {
    static const fs::path folder = [] {
        const fs::path f = vormbench::MakeBenchFolder("vorm-transfer");
        ::setenv("PROGRAMDATA", (f / "programdata").c_str(), 1);
        ::setenv("TEMP", f.c_str(), 1);
        ::setenv("TMPDIR", f.c_str(), 1);
        ::setenv("VORM_REGISTRY", (f / "registry.reg").c_str(), 1);
        kydtest::writeRegistry(kydtest::registryText(kydtest::makeKeys(std::random_device{}())));
        return f;
    }();
    return folder;
}

const std::string& payload() {
    static const std::string bytes = [] {
        std::string s(fileSize(), '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        return s;
    }();
    return bytes;
}

// Peak resident memory of a process in MiB, from /proc/<pid>/status.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// VormRuntime on pipes, spoken to as the web client does. It has answered one request once made,
// so that no measure counts its start.
class Runtime {
public:
    Runtime() {
        workFolder();
        link_ = vormextension::ExtensionInterfaceImpl::start(queue_, VORM_RUNTIME_PROGRAM, {});
        pid_ = link_->process();
        call("ListCaches", COtxMap());
    }
    // Reads up to the end of the runtime's output; the child is reaped when it ends.
    ~Runtime() {
        link_->endRequests();
        COtxValue rest;
        while (queue_->pop(rest, Patience)) {
        }
    }

    // Sends a request and returns its final response; every "Progress" goes to onProgress.
    template <class OnProgress>
    COtxValue call(const std::string& name, const COtxValue& parameters, OnProgress&& onProgress) {
        const COtxValue id = COtxInt(++id_);
        link_->request(name, id, parameters);
        const COtxValue answer = vormextension::waitForFinalResponse(*queue_, id, Patience, onProgress);
        if (OTX::GetParameter(answer, "type", OTX::StringType).String() != "Success")
            throw std::runtime_error(name + " failed: " + answer.ToJSON().String());
        return answer;
    }
    COtxValue call(const std::string& name, const COtxValue& parameters) {
        return call(name, parameters, [](const COtxValue&) {});
    }

    // Writes bytes made beforehand (a request's frames) and returns the final response to id.
    COtxValue callRaw(const std::string& bytes, long long id) {
        link_->sendRaw(bytes);
        const COtxValue answer = vormextension::waitForFinalResponse(*queue_, COtxInt(id), Patience);
        if (OTX::GetParameter(answer, "type", OTX::StringType).String() != "Success")
            throw std::runtime_error("request failed: " + answer.ToJSON().String());
        return answer;
    }

    double peak() const { return peakMiB(pid_); }
    // User and system time of the runtime so far, in seconds.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    static constexpr std::chrono::minutes Patience{2};
    pid_t pid_ = -1;
    std::shared_ptr<vormextension::ResponseQueue> queue_ = std::make_shared<vormextension::ResponseQueue>();
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link_;
    long long id_ = 0;
};

COtxValue params(std::initializer_list<std::pair<const char*, COtxValue>> entries) {
    OTX::ValueMap map;
    for (const auto& [k, v] : entries) map[COtxString(k)] = v;
    return COtxMap(std::move(map));
}

// The payload's pieces as base64, made once per piece size.
std::vector<COtxValue> encodedPieces(std::size_t pieceSize) {
    std::vector<COtxValue> pieces;
    const std::string& data = payload();
    for (std::size_t offset = 0; offset < data.size(); offset += pieceSize)
        pieces.push_back(
            COtxString(VormUtil::base64Encode(data.data() + offset, std::min(pieceSize, data.size() - offset))));
    return pieces;
}

void upload(Runtime& runtime, const std::vector<COtxValue>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        runtime.call("Load", params({{"URL", COtxString("inline://bench.bin")},
                                     {"fileType", COtxString("OTX")},
                                     {"value", pieces[i]},
                                     {"first", COtxBool(i == 0)},
                                     {"last", COtxBool(i + 1 == pieces.size())}}));
    }
}

void BM_RuntimeUpload(benchmark::State& state) {
    const auto pieces = encodedPieces(static_cast<std::size_t>(state.range(0)));
    Runtime runtime;
    const double cpuBefore = runtime.cpuSeconds();
    for (auto _ : state) upload(runtime, pieces);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = runtime.peak();
    state.counters["runtimeCpuS"] = (runtime.cpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}
// 48 KiB, 384 KiB (one envelope), 1.5 MiB (three envelopes).
BENCHMARK(BM_RuntimeUpload)
    ->Arg(48 << 10)
    ->Arg(384 << 10)
    ->Arg(1536 << 10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Collects what is written to it: the frames of a message as the requester would write them.
class CapturingChannel : public VormUtil::CComm {
public:
    void writeAll(uint32_t length, const void* bytes) override {
        written.append(static_cast<const char*>(bytes), length);
    }
    std::string written;
};

// The same upload with every request's frames made beforehand, so that the requesting side only
// writes them and reads the answers: the time left is the runtime's.
void BM_RuntimeUploadPrebuilt(benchmark::State& state) {
    const auto pieces = encodedPieces(static_cast<std::size_t>(state.range(0)));
    constexpr long long FirstId = 1000000;  // above the ids of call()
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const long long id = FirstId + static_cast<long long>(i);
        const COtxValue text = params({{"request", COtxString("Load")},
                                       {"id", COtxInt(id)},
                                       {"parameters", params({{"URL", COtxString("inline://bench.bin")},
                                                              {"fileType", COtxString("OTX")},
                                                              {"value", pieces[i]},
                                                              {"first", COtxBool(i == 0)},
                                                              {"last", COtxBool(i + 1 == pieces.size())}})}})
                                   .ToJSON();
        CapturingChannel channel;
        std::string frame;
        vormextension::Chunker(static_cast<uint32_t>(id), text, vormextension::MaxChunkSize).writeTo(channel, frame);
        requests.push_back(std::move(channel.written));
    }
    Runtime runtime;
    const double cpuBefore = runtime.cpuSeconds();
    for (auto _ : state)
        for (std::size_t i = 0; i < requests.size(); ++i)
            runtime.callRaw(requests[i], FirstId + static_cast<long long>(i));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = runtime.peak();
    state.counters["runtimeCpuS"] = (runtime.cpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RuntimeUploadPrebuilt)->Arg(384 << 10)->Arg(1536 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes a base64 piece stands for, counted without decoding it, so that the requesting side
// costs little beside the runtime (the tests check the bytes themselves).
std::size_t decodedLength(const std::string& text) {
    if (text.empty()) return 0;
    return text.size() / 4 * 3 - (text.back() == '=') - (text[text.size() - 2] == '=');
}

void BM_RuntimeDownload(benchmark::State& state) {
    Runtime runtime;
    upload(runtime, encodedPieces(1536 << 10));
    std::size_t received = 0;
    const double cpuBefore = runtime.cpuSeconds();
    for (auto _ : state) {
        received = 0;
        runtime.call("Save",
                     params({{"URL", COtxString("inline://")},
                             {"fileName", COtxString("bench.bin")},
                             {"fileType", COtxString("OTX")}}),
                     [&](const COtxValue& progress) {
                         received += decodedLength(OTX::GetParameter(progress, "value", OTX::StringType).String());
                     });
    }
    if (received != payload().size()) state.SkipWithError("Save gave another size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = runtime.peak();
    state.counters["runtimeCpuS"] = (runtime.cpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RuntimeDownload)->UseRealTime()->Unit(benchmark::kMillisecond);

// Uploads size pseudo-random bytes in pieces of 1.5 MiB made one at a time (a file larger than
// the benchmark's own payload); returns how many bytes went up.
std::size_t uploadGenerated(Runtime& runtime, const std::string& name, std::size_t size) {
    constexpr std::size_t PieceSize = 1536 << 10;
    std::mt19937_64 rng(size);
    std::string piece;
    for (std::size_t offset = 0; offset < size; offset += PieceSize) {
        piece.resize(std::min(PieceSize, size - offset));
        for (std::size_t i = 0; i < piece.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&piece[i], &v, std::min<std::size_t>(8, piece.size() - i));
        }
        runtime.call("Load", params({{"URL", COtxString("inline://" + name)},
                                     {"fileType", COtxString("OTX")},
                                     {"value", COtxString(VormUtil::base64Encode(piece))},
                                     {"first", COtxBool(offset == 0)},
                                     {"last", COtxBool(offset + piece.size() == size)}}));
    }
    return size;
}

// Peak memory of "Save": a runtime started only to save a stored file of range(0) MB.
void BM_RuntimeDownloadPeak(benchmark::State& state) {
    static double peakOf16MB = 0;
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const std::string name = "peak" + std::to_string(megabytes) + ".bin";
    {
        Runtime loader;
        uploadGenerated(loader, name, megabytes * 1000 * 1000);
    }
    double peak = 0;
    std::size_t received = 0;
    for (auto _ : state) {
        Runtime runtime;
        received = 0;
        runtime.call(
            "Save",
            params({{"URL", COtxString("inline://")}, {"fileName", COtxString(name)}, {"fileType", COtxString("OTX")}}),
            [&](const COtxValue& progress) {
                received += decodedLength(OTX::GetParameter(progress, "value", OTX::StringType).String());
            });
        peak = std::max(peak, runtime.peak());
    }
    if (received != megabytes * 1000 * 1000) state.SkipWithError("Save gave another size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received));
    state.counters["peakMiB"] = peak;
    if (megabytes == 16) peakOf16MB = peak;
    if (megabytes != 16 && peakOf16MB > 0) state.counters["peakRatioTo16MB"] = peak / peakOf16MB;
}
BENCHMARK(BM_RuntimeDownloadPeak)->Arg(16)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The fixed cost of one piece: a request without payload.
void BM_RuntimeRoundTrip(benchmark::State& state) {
    Runtime runtime;
    for (auto _ : state) runtime.call("ListCaches", COtxMap());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuntimeRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a peer's run took: its peak resident memory in MiB and its user plus system time.
struct PeerRun {
    double peakMiB = 0;
    double cpuS = 0;
};

// Runs a program with its standard output into a file (when given).
PeerRun runPeer(std::vector<std::string> arguments, const fs::path& output = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + arguments[0]);
    // The child's own high-water mark, read while it runs: its rusage would also count the
    // pages it shared with this process before exec.
    PeerRun run;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        run.peakMiB = std::max(run.peakMiB, peakMiB(pid));
        ::usleep(500);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + arguments[0]);
    run.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

void BM_PeerBase64DecodeToFile(benchmark::State& state) {
    const fs::path in = workFolder() / "peer.b64", out = workFolder() / "peer.out";
    {
        std::ofstream f(in, std::ios::binary);
        f << VormUtil::base64Encode(payload());
    }
    PeerRun run;
    for (auto _ : state) run = runPeer({"base64", "-d", in.string()}, out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = run.peakMiB;
    state.counters["peerCpuS"] = run.cpuS;
    fs::remove(in);
    fs::remove(out);
}
BENCHMARK(BM_PeerBase64DecodeToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The download's peer: the same bytes encoded, thrown away.
void BM_PeerBase64EncodeToNull(benchmark::State& state) {
    const fs::path in = workFolder() / "peer.bin";
    {
        std::ofstream f(in, std::ios::binary);
        f << payload();
    }
    PeerRun run;
    for (auto _ : state) run = runPeer({"base64", in.string()}, "/dev/null");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = run.peakMiB;
    state.counters["peerCpuS"] = run.cpuS;
    fs::remove(in);
}
BENCHMARK(BM_PeerBase64EncodeToNull)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeerFileCopy(benchmark::State& state) {
    const fs::path in = workFolder() / "peer.bin", out = workFolder() / "peer.copy";
    {
        std::ofstream f(in, std::ios::binary);
        f << payload();
    }
    PeerRun run;
    for (auto _ : state) run = runPeer({"cp", in.string(), out.string()});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
    state.counters["peakMiB"] = run.peakMiB;
    state.counters["peerCpuS"] = run.cpuS;
    fs::remove(in);
    fs::remove(out);
}
BENCHMARK(BM_PeerFileCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VORM_BENCHMARK_MAIN();
