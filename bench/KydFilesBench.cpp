// "GetFile" of 5 MB and 20 MB images through KydExtension (read, base64, JSON, chunks) beside
// coreutils base64 of the same file, and "GetNewestReprogVersion" over 200 data files of 1 MB
// with the match in the last beside xmllint --xpath over the same files. A transfer of 3,000
// files of 4 KiB in 30 folders onto a volume (Arg 0: an empty volume, 1: one holding that tree,
// each file replaced) beside `cp -r` of the same tree and one `sync -f` of the volume; the volume
// is an ext4 image on a loop device when this runs as root and may mount, else a folder of /tmp
// (the label says which).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KydExtension/VolumeTree.h"
#include "bench/BenchMain.h"
#include "bench/ExtensionClients.h"
#include "outside/Valdex/Valdex.h"
#include "util/StartUp.h"

namespace {

namespace fs = std::filesystem;

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// A private folder tree for the run, pointed at by HOME and the registry file. Everything is
// made and synced before the first measurement, so that no write-back of it runs meanwhile.
struct Tree {
    Tree() {
        char name[] = "/tmp/kyd-files-bench-XXXXXX";
        root = ::mkdtemp(name);
        fs::create_directories(root / "Documents/QRCodeFolder");
        fs::create_directories(root / "repro");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        std::ofstream(root / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\KYD]\n\"QORFilePath\"=\""
                                             << (root / "repro").string() << "\"\n";
        ::setenv("VORM_REGISTRY", (root / "registry.reg").c_str(), 1);
        for (int size : {5, 20}) {
            std::ofstream image(root / "Documents/QRCodeFolder" / (std::to_string(size) + "mb.png"), std::ios::binary);
            std::string block(1 << 20, '\0');
            for (int mb = 0; mb < size; ++mb) {
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + mb) ^ (i >> 9));
                image << block;
            }
        }
        for (int f = 0; f < 200; ++f) {
            char file[64];
            std::snprintf(file, sizeof file, "REPR_T1_%03d.xml", f);
            // Made in memory and written at once.
            std::string xml = "<?xml version=\"1.0\"?>\n<Qor>";
            for (int e = 0; xml.size() < (1 << 20); ++e)
                xml += "<KamselPrePN value=\"P" + std::to_string(f) + "-" + std::to_string(e) +
                       "\"><KamselDataPN value=\"N" + std::to_string(e) +
                       "\"><Data name=\"D\"/></KamselDataPN></KamselPrePN>\n";
            if (f == 199) xml += "<KamselPrePN value=\"WANTED\"><KamselDataPN value=\"FOUND\"/></KamselPrePN>";
            xml += "</Qor>\n";
            std::ofstream(root / "repro" / file, std::ios::binary) << xml;
        }
        syncFolder(root);
    }
    ~Tree() { fs::remove_all(root); }
    fs::path root;
};

Tree& tree() {
    static Tree t;
    return t;
}

// The high-water mark of a process's resident memory in bytes (VmHWM), 0 when unknown.
double peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

COtxValue request(const std::string& name, long long id, const COtxValue& parameters) {
    return COtxMap(OTX::ValueMap{{COtxString("request"), COtxString(name)},
                                 {COtxString("id"), COtxInt(id, 2)},
                                 {COtxString("parameters"), parameters}});
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void BM_Kyd_GetFile(benchmark::State& state) {
    tree();
    vormbench::ExtensionClient kyd(VORM_KYD_EXTENSION);
    const std::string name = std::to_string(state.range(0)) + "mb.png";
    const double fileBytes = static_cast<double>(state.range(0) << 20);
    long long id = 0;
    const auto getFile = [&](const std::string& file) {
        kyd.send(request("GetFile", ++id, COtxMap(OTX::ValueMap{{COtxString("filename"), COtxString(file)}})));
        return kyd.receive();
    };
    getFile("none.png");  // the program's start is not measured
    const double started = peakResidentBytes(kyd.process());
    getFile(name);
    const double cpuBefore = kyd.hostCpuMicros();
    for (auto _ : state) benchmark::DoNotOptimize(getFile(name));
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
    // The extension's own processor time a request, whatever the requester's side costs.
    state.counters["ext_cpu_ms"] = (kyd.hostCpuMicros() - cpuBefore) / 1000.0 / static_cast<double>(state.iterations());
    // The extension's peak over the whole run, and what the requests added to its peak once
    // started, against the file's size.
    const double peak = peakResidentBytes(kyd.process());
    state.counters["ext_peak_MiB"] = peak / (1 << 20);
    state.counters["ext_added_per_file"] = (peak - started) / fileBytes;
}

void BM_Coreutils_Base64(benchmark::State& state) {
    const std::string file =
        (tree().root / "Documents/QRCodeFolder" / (std::to_string(state.range(0)) + "mb.png")).string();
    for (auto _ : state) run("base64 -w0 '" + file + "' > /dev/null");
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}

void BM_Kyd_ReprogLookup(benchmark::State& state) {
    tree();
    vormbench::ExtensionClient kyd(VORM_KYD_EXTENSION);
    long long id = 0;
    const auto lookUp = [&] {
        kyd.send(request("GetNewestReprogVersion", ++id,
                         COtxMap(OTX::ValueMap{{COtxString("TopologyID"), COtxString("T1")},
                                               {COtxString("CurrentVersion"), COtxString("WANTED")}})));
        return kyd.receive();
    };
    lookUp();  // the program's start is not measured
    for (auto _ : state) benchmark::DoNotOptimize(lookUp());
}

void BM_Xmllint_XPath(benchmark::State& state) {
    const std::string folder = (tree().root / "repro").string();
    for (auto _ : state)
        run("xmllint --xpath '/Qor/KamselPrePN[@value=\"WANTED\"]/KamselDataPN/@value' '" + folder +
            "'/REPR_T1_*.xml > /dev/null 2>&1 || true");
}

// The tree to transfer, and the volume it goes to.
struct TransferVolume {
    static constexpr int Files = 3000;
    static constexpr int Folders = 30;

    TransferVolume() {
        char name[] = "/tmp/kyd-transfer-bench-XXXXXX";
        root = ::mkdtemp(name);
        fs::create_directories(volume);
        for (int f = 0; f < Files; ++f) {
            const std::string folder = "folder" + std::to_string(f % Folders) + "/";
            std::string content(4096, '\0');
            for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + f) ^ (i >> 7));
            fs::create_directories(source / folder);
            std::ofstream(source / folder / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << content;
            files.emplace_back(folder, "file" + std::to_string(f) + ".bin", std::move(content));
        }
        const std::string image = (root / "volume.img").string();
        mounted = ::geteuid() == 0 && std::system(("truncate -s 512M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                                   "' && mount -o loop '" + image + "' '" + volume.string() + "'")
                                                      .c_str()) == 0;
        label = mounted ? "ext4 image on a loop device" : "folder of /tmp";
    }
    ~TransferVolume() {
        if (mounted) std::system(("umount '" + volume.string() + "'").c_str());
        fs::remove_all(root);
    }

    // The volume as an argument asks: empty, or holding the tree; synced.
    void prepare(bool holdingTheTree) {
        for (const auto& entry : fs::directory_iterator(volume))
            if (entry.path().filename() != "lost+found") fs::remove_all(entry.path());
        if (holdingTheTree) run("cp -r '" + source.string() + "'/. '" + volume.string() + "'");
        run("sync -f '" + volume.string() + "'");
    }

    std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr> entries() const {
        std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr> all;
        for (const auto& [folder, name, content] : files)
            all.emplace(Vorm::Fs::FileDetails(name, folder), std::make_shared<std::istringstream>(content));
        return all;
    }

    fs::path root;
    fs::path source = root / "source";
    fs::path volume = root / "volume";
    std::vector<std::tuple<std::string, std::string, std::string>> files;  // folder, name, content
    bool mounted = false;
    std::string label;
};

TransferVolume& transferVolume() {
    static TransferVolume v;
    return v;
}

void BM_Kyd_VolumeTransfer(benchmark::State& state) {
    TransferVolume& v = transferVolume();
    for (auto _ : state) {
        state.PauseTiming();
        v.prepare(state.range(0) != 0);
        auto entries = v.entries();
        state.ResumeTiming();
        if (!kyd::WriteVolumeTree(v.volume.string(), entries)) state.SkipWithError("the transfer failed");
    }
    state.SetLabel(v.label);
    state.SetItemsProcessed(state.iterations() * TransferVolume::Files);
}

void BM_CopyAndOneSync(benchmark::State& state) {
    TransferVolume& v = transferVolume();
    const std::string copy =
        "cp -r '" + v.source.string() + "'/. '" + v.volume.string() + "' && sync -f '" + v.volume.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        v.prepare(state.range(0) != 0);
        state.ResumeTiming();
        run(copy);
    }
    state.SetLabel(v.label);
    state.SetItemsProcessed(state.iterations() * TransferVolume::Files);
}

BENCHMARK(BM_Kyd_GetFile)->Arg(5)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coreutils_Base64)->Arg(5)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kyd_ReprogLookup)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xmllint_XPath)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kyd_VolumeTransfer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndOneSync)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The requester here joins each answer of many MB whole in one process (the page gets it in
// chunks): it sets its allocator as the suite's programs that hold such messages do, so that
// what is timed is the extension and the transport, not this process faulting in fresh pages
// for every answer.
int main(int argc, char** argv) {
    vormtest::isolateUntilExit();
    VormUtil::KeepLargeBlocks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
