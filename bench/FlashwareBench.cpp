// The customer extension's flashware paths with the real flashware library and file store.
// Transfer: a stored flashware file of about the named size (an inner ZIP tree of random bytes as
// the first entry of an outer ZIP, enciphered) deciphered, unpacked and written as a folder tree,
// beside the limit: libgcrypt's IDEA-CBC over the same bytes, `unzip -p` of both archive levels
// and `cp -r` of the tree, run in sequence. Transcoding to "ENC:ZIP" of a flashware (half text,
// half random), beside the peer: `zip -9` and `cp` of the same flashware.
// Counters: MB/s of the stored (transfer) or plain (transcoding) bytes, and the peak resident
// memory of the process doing the work (VmHWM after a reset for our paths, GNU time's report for
// the tools). Sizes in MB: $VORM_FLASH_TRANSFER_MB (default "10,100"; 600 is above the 500 MB
// switch to files) and $VORM_FLASH_TRANSCODE_MB (default "50"; 300 is above the 250 MiB switch);
// $VORM_FLASH_SWITCH_MB, when set, replaces both size switches.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KydExtension/ExternalCache.h"
#include "KydExtension/TranscodeRUVEXFlashware.h"
#include "KydExtension/TransferManager.h"
#include "KydExtension/tests/FolderDevice.h"
#include "Quenda/K8EntryPoints.h"
#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "outside/VormFileStore/cipher/IdeaCbc.h"
#include "streamfactory/tests/TestKeys.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MB = 1000 * 1000;

const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path made = vormbench::MakeBenchFolder("flashwarebench");
        setenv("VORM_REGISTRY", (made / "registry.reg").c_str(), 1);
        setenv("PROGRAMDATA", (made / "programdata").c_str(), 1);
        kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
        return made;
    }();
    return dir;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// n bytes: the first textPart bytes text-like (compressible), the rest random.
std::string flashware(std::size_t n, std::size_t textPart) {
    std::mt19937_64 rng(n);
    std::string s;
    s.reserve(n + 64);
    while (s.size() < textPart)
        s += "<BLOCK ADDR=\"" + std::to_string(rng() % 100000) + "\">" + std::to_string(rng()) + "</BLOCK>\n";
    s.resize(textPart);
    while (s.size() + 8 <= n) {
        const std::uint64_t v = rng();
        s.append(reinterpret_cast<const char*>(&v), 8);
    }
    s.resize(n, '\0');
    return s;
}

// Runs argv (stdout into outFile when given) under GNU time, which reports the tool's own peak
// resident memory (a child spawned from here would count this process's memory as its own);
// that peak in MB.
double run(const std::vector<std::string>& tool, const std::string& outFile = "") {
    const std::string report = (folder() / "time.out").string();
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report};
    argv.insert(argv.end(), tool.begin(), tool.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::stod(readFile(report)) / 1024.0;
}

void sealInPlace(std::string& bytes) {
    const auto& keys = kydtest::processKeys();
    Vorm::Fs::IdeaCbc cipher(keys.ideaKey.data(), keys.ideaIv.data(), Vorm::Fs::CipherDirection::Encrypt);
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    cipher.blocks(p, whole);
    cipher.tail(p + whole, bytes.size() - whole);
}

// This process's peak resident memory since the last reset, in MB.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

using kydtest::FolderDevice;

// $VORM_FLASH_SWITCH_MB, when set, in place of the program's size switch (to time the path
// through files on smaller files).
std::uint64_t sizeSwitch(std::uint64_t program) {
    const char* text = std::getenv("VORM_FLASH_SWITCH_MB");
    return text && *text ? std::stoull(text) * MB : program;
}

// The transfer fixture of n MB: the tree, its two archive levels, and the stored file.
struct TransferFiles {
    fs::path dir, tree, outer, stored;
    std::string name;
};

const TransferFiles& transferFiles(std::size_t mb) {
    static std::map<std::size_t, TransferFiles> made;
    TransferFiles& t = made[mb];
    if (!t.name.empty()) return t;
    t.name = "fw-" + std::to_string(mb);
    t.dir = folder() / t.name;
    t.tree = t.dir / "tree";
    {
        const std::string bytes = flashware(mb * MB, 0);  // random: the stored file is as large
        writeFile(t.tree / "app" / "flash1.bin", bytes.substr(0, bytes.size() / 2));
        writeFile(t.tree / "data" / "cal" / "flash2.bin", bytes.substr(bytes.size() / 2));
    }
    run({"sh", "-c", "cd '" + t.tree.string() + "' && zip -q -r ../inner.zip ."});
    run({"sh", "-c", "cd '" + t.dir.string() + "' && zip -q outer.zip inner.zip"});
    t.outer = t.dir / "outer.zip";
    std::string sealed = readFile(t.outer);
    sealInPlace(sealed);
    t.stored = kyd::ExternalCacheFolder() + "/FILE/" + t.name;
    writeFile(t.stored, sealed);
    return t;
}

void Transfer(benchmark::State& state) {
    const TransferFiles& t = transferFiles(static_cast<std::size_t>(state.range(0)));
    const fs::path volume = t.dir / "volume";
    FolderDevice device(volume.string());
    kyd::CTransferManager manager(&device, fnK8(), sizeSwitch(kyd::CTransferManager::InMemoryLimit));
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(volume);
        fs::create_directories(volume);
        resetPeak();
        state.ResumeTiming();
        if (!manager.performsTransferToUSBDevice(t.name)) state.SkipWithError("transfer failed");
        state.PauseTiming();
        peak = std::max(peak, peakMb());
        state.ResumeTiming();
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(t.stored)) / MB,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peak;
}

// libgcrypt IDEA-CBC of the stored bytes into the outer archive, `unzip -p` of both levels, `cp -r`
// of the tree, in sequence.
void TransferLimit(benchmark::State& state) {
    const TransferFiles& t = transferFiles(static_cast<std::size_t>(state.range(0)));
    const auto& keys = kydtest::processKeys();
    const fs::path work = t.dir / "limit";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::create_directories(work);
        resetPeak();
        state.ResumeTiming();
        std::string bytes = readFile(t.stored);
        gcry_cipher_hd_t h = nullptr;
        gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0);
        gcry_cipher_setkey(h, keys.ideaKey.data(), keys.ideaKey.size());
        gcry_cipher_setiv(h, keys.ideaIv.data(), keys.ideaIv.size());
        gcry_cipher_decrypt(h, bytes.data(), bytes.size() / 8 * 8, nullptr, 0);
        gcry_cipher_close(h);
        writeFile(work / "outer.zip", bytes);
        bytes.clear();
        bytes.shrink_to_fit();
        peak = std::max(peak, peakMb());
        peak = std::max(peak, run({"unzip", "-p", t.outer.string()}, (work / "inner.zip").string()));
        peak = std::max(peak, run({"unzip", "-p", (work / "inner.zip").string()}, "/dev/null"));
        peak = std::max(peak, run({"cp", "-r", t.tree.string(), (work / "volume").string()}));
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(t.stored)) / MB,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peak;
}

struct TranscodeFiles {
    fs::path plain;
    fs::path delivered;
    std::string name;
};

const TranscodeFiles& transcodeFiles(std::size_t mb) {
    static std::map<std::size_t, TranscodeFiles> made;
    TranscodeFiles& t = made[mb];
    if (!t.name.empty()) return t;
    t.name = "tc-" + std::to_string(mb);
    const fs::path dir = folder() / t.name;
    t.plain = dir / "flash.bin";
    writeFile(t.plain, flashware(mb * MB, mb * MB / 2));
    run({"sh", "-c", "cd '" + dir.string() + "' && zip -q -0 delivered.zip flash.bin"});
    std::string sealed = readFile(dir / "delivered.zip");
    sealInPlace(sealed);
    t.delivered = dir / "delivered.ruvex";
    writeFile(t.delivered, sealed);
    return t;
}

void TranscodeEncZip(benchmark::State& state) {
    const TranscodeFiles& t = transcodeFiles(static_cast<std::size_t>(state.range(0)));
    kyd::TranscodeRUVEXFlashware method(fnK8(), sizeSwitch(kyd::TranscodeRUVEXFlashware::InMemoryLimit));
    const fs::path stored = kyd::ExternalCacheFolder() + "/FILE/" + t.name;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(stored.parent_path());
        fs::copy_file(t.delivered, stored, fs::copy_options::overwrite_existing);
        resetPeak();
        state.ResumeTiming();
        try {
            method.TranscodeFlashwareFile(Vorm::Fs::FileDetails(t.name, "FILE"), "ENC:ZIP");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        state.PauseTiming();
        peak = std::max(peak, peakMb());
        state.ResumeTiming();
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(t.plain)) / MB,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peak;
}

// `zip -9` of the flashware, then `cp` of it.
void TranscodePeer(benchmark::State& state) {
    const TranscodeFiles& t = transcodeFiles(static_cast<std::size_t>(state.range(0)));
    const fs::path out = t.plain.parent_path() / "peer.zip";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        peak = std::max(peak, run({"zip", "-q", "-9", "-j", out.string(), t.plain.string()}));
        peak = std::max(peak, run({"cp", t.plain.string(), (t.plain.parent_path() / "copy.bin").string()}));
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(t.plain)) / MB,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peak;
}

std::vector<std::int64_t> sizes(const char* variable, const char* fallback) {
    const char* text = std::getenv(variable);
    std::stringstream list(text && *text ? text : fallback);
    std::vector<std::int64_t> mb;
    for (std::string item; std::getline(list, item, ',');) mb.push_back(std::stoll(item));
    return mb;
}

}  // namespace

int main(int argc, char** argv) {
    vormtest::isolateUntilExit();
    folder();
    for (const std::int64_t mb : sizes("VORM_FLASH_TRANSFER_MB", "10,100")) {
        const int iterations = mb > 100 ? 1 : 3;
        for (auto* f : {&Transfer, &TransferLimit})
            benchmark::RegisterBenchmark(f == &Transfer ? "Transfer" : "TransferLimit", f)
                ->Arg(mb)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    for (const std::int64_t mb : sizes("VORM_FLASH_TRANSCODE_MB", "50")) {
        const int iterations = mb > 100 ? 1 : 3;
        for (auto* f : {&TranscodeEncZip, &TranscodePeer})
            benchmark::RegisterBenchmark(f == &TranscodeEncZip ? "TranscodeEncZip" : "TranscodePeer", f)
                ->Arg(mb)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
