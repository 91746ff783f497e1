// vorm-make-ddp of one large input (Args: MB, and the kind: 0 for pseudo-random bytes, as a packed
// flash image holds; 1 for code that compresses, the system's shared libraries one after the
// other), plain and in the stored form, beside `cp` of the same file plus `sync` of the copy
// (the file's own fsync, as the tool syncs its output), and beside the stored form's encoding
// (gzip, then AES) of the same bytes in this process into nothing: the floor of each form.
// Counters: the tool's peak resident memory (GNU time's report: a child spawned from here would
// count this process's memory as its own) and its time against cp plus sync of the same run.
// The input is made by the program in its own temp folder and removed at its end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <memory>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/KydStreamFactory.h"
#include "streamfactory/tests/TestKeys.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MB = 1000 * 1000;

// The program's folder, with the cipher keys in the registry file that $VORM_REGISTRY names.
const fs::path& folder() {
    static const fs::path made = [] {
        const fs::path f = vormbench::MakeBenchFolder("vorm-make-ddp-bench");
        ::setenv("VORM_REGISTRY", (f / "registry.reg").c_str(), 1);
        kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
        return f;
    }();
    return made;
}

enum Kind { Random = 0, Code = 1 };

// Runs argv under GNU time; its peak resident memory in MB.
double run(const std::vector<std::string>& tool) {
    const std::string report = (folder() / "time.out").string();
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report};
    argv.insert(argv.end(), tool.begin(), tool.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + tool.front());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + tool.front());
    std::ifstream text(report);
    double kilobytes = 0;
    text >> kilobytes;
    return kilobytes / 1024.0;
}

// The input of megabytes MB of the kind, made on first use.
fs::path input(std::int64_t megabytes, std::int64_t kind) {
    const fs::path file = folder() / ((kind == Code ? "code-" : "flash-") + std::to_string(megabytes) + "mb.bin");
    if (fs::exists(file)) return file;
    std::ofstream out(file, std::ios::binary);
    const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * MB;
    if (kind == Code) {
        std::vector<fs::path> libraries;
        for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu"))
            if (!entry.is_symlink() && entry.is_regular_file() && entry.path().filename().string().find(".so") != std::string::npos)
                libraries.push_back(entry.path());
        std::sort(libraries.begin(), libraries.end());
        std::vector<char> bytes;
        for (std::uint64_t written = 0; written < size;) {
            for (const auto& library : libraries) {
                std::ifstream in(library, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                const std::uint64_t n = std::min<std::uint64_t>(bytes.size(), size - written);
                out.write(bytes.data(), static_cast<std::streamsize>(n));
                written += n;
                if (written == size) break;
            }
            if (libraries.empty()) throw std::runtime_error("no shared libraries to read");
        }
    } else {
        std::mt19937_64 random(static_cast<std::uint64_t>(megabytes));
        std::vector<std::uint64_t> block(MB / sizeof(std::uint64_t));
        for (std::int64_t i = 0; i < megabytes; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(MB));
        }
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    out.close();
    // On disk before any measure: no run pays for writing the input back.
    run({"sync", file.string()});
    return file;
}

// Removes an output and syncs its file system, so that the next run does not pay for freeing it.
void removeAndSettle(const fs::path& out) {
    fs::remove(out);
    run({"sync", "-f", folder().string()});
}

// Seconds of cp plus sync by input size and kind, for the tool's ratio.
std::map<std::pair<std::int64_t, std::int64_t>, double>& floorSeconds() {
    static std::map<std::pair<std::int64_t, std::int64_t>, double> seconds;
    return seconds;
}

// peakMb < 0: not measured.
void report(benchmark::State& state, double peakMb, double seconds) {
    const std::int64_t megabytes = state.range(0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * megabytes * static_cast<std::int64_t>(MB));
    if (peakMb >= 0) state.counters["peakMB"] = peakMb;
    const auto floor = floorSeconds().find({megabytes, state.range(1)});
    if (floor != floorSeconds().end() && state.iterations() > 0)
        state.counters["xCpSync"] = seconds / static_cast<double>(state.iterations()) / floor->second;
}

void BM_CpSync(benchmark::State& state) {
    const fs::path in = input(state.range(0), state.range(1));
    const fs::path out = folder() / "copy.bin";
    double peakMb = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peakMb = std::max(peakMb, run({"cp", in.string(), out.string()}));
        run({"sync", out.string()});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        removeAndSettle(out);
        state.ResumeTiming();
    }
    floorSeconds()[{state.range(0), state.range(1)}] = seconds / static_cast<double>(state.iterations());
    report(state, peakMb, seconds);
}
BENCHMARK(BM_CpSync)
    ->Args({500, Random})
    ->Args({200, Code})
    ->ArgNames({"MB", "kind"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arg 2: 0 for the stored form, 1 for --plain.
void BM_MakeDdp(benchmark::State& state) {
    const fs::path in = input(state.range(0), state.range(1));
    const fs::path out = folder() / "flash.ddp";
    std::vector<std::string> tool{VORM_MAKE_DDP_PROGRAM, out.string(), "FLASH=" + in.string()};
    if (state.range(2) == 1) tool.insert(tool.begin() + 1, "--plain");
    double peakMb = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peakMb = std::max(peakMb, run(tool));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        state.counters["outMB"] = static_cast<double>(fs::file_size(out)) / static_cast<double>(MB);
        removeAndSettle(out);
        state.ResumeTiming();
    }
    report(state, peakMb, seconds);
}
BENCHMARK(BM_MakeDdp)
    ->Args({500, Random, 1})
    ->Args({500, Random, 0})
    ->Args({200, Code, 0})
    ->ArgNames({"MB", "kind", "plain"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Counts what it is given and keeps none of it.
class Nowhere : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The stored form's encoding of the same bytes alone, read from the file in steps of 1 MiB.
void BM_StoredEncodingAlone(benchmark::State& state) {
    const fs::path in = input(state.range(0), state.range(1));
    std::vector<char> buffer(1 << 20);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto nowhere = std::make_shared<Nowhere>();
        auto sink = std::make_shared<std::ostream>(nowhere.get());
        const std::shared_ptr<std::ostream> out = Vorm::Fs::StreamFactoryBuilder::getInstance()
                                                      ->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag)
                                                      ->CreateOutputEncoder(sink, Vorm::Fs::Formats::DDP);
        std::ifstream file(in, std::ios::binary);
        while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0)
            out->write(buffer.data(), file.gcount());
        Vorm::Fs::CloseStream(*out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, -1, seconds);
}
BENCHMARK(BM_StoredEncodingAlone)
    ->Args({500, Random})
    ->Args({200, Code})
    ->ArgNames({"MB", "kind"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

VORM_BENCHMARK_MAIN();
