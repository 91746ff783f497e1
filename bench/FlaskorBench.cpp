// Erasing the USB storage device's volume: eraseDevice of libFlaskor.so on a tree of 10,000 files in
// 100 folders, beside rm -rf of the same tree's content. The volume is one of the simulated device
// (a temp folder), found by one detection at start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "Flaskor/IFlaskor.h"
#include "bench/BenchMain.h"
#include "platform/process/Process.h"
#include "platform/process/RunProgram.h"

namespace {

namespace fs = std::filesystem;

// Owns the temp folder, the simulator process and the detected volume that both benchmarks work
// on. The constructor sets the environment before it starts the simulator and before the one
// detection call, and the volume's path is read after that.
class Volume {
public:
    Volume() {
        char pattern[] = "/tmp/vorm-flaskorbench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::setenv("VORM_USB_SIM_DIR", (folder_ / "sim").c_str(), 1);
        if (!vorm::platform::spawnProgram(VORM_SIM_VUSTIK, {VORM_SIM_VUSTIK, (folder_ / "sim").string()}, sim_))
            throw std::runtime_error("cannot start the simulator");
        // The device is there once its socket has its name in the devices folder.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 10 ms for up to 20 s. Running out of time throws nothing here: the loop just
        // ends and the detection below decides.
        while (!devicePublished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!flaskor_.detectUSBDevice(1)) throw std::runtime_error("no volume detected");
        path_ = flaskor_.getVolumePath();
    }
    ~Volume() {
        ::close(sim_.input);
        ::close(sim_.output);
        ::close(sim_.error);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // A devices folder that is not there yet sets ec, so the loop is not entered and the answer is
    // false. Names starting with a dot do not count as a device.
    bool devicePublished() const {
        std::error_code ec;
        for (fs::directory_iterator it(folder_ / "sim/devices", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string()[0] != '.') return true;
        }
        return false;
    }

    // Leaves 100 folders of 100 files with 15 bytes in each file. Folders that already exist are
    // accepted and existing files are overwritten, so a second call gives the same tree.
    void fill() const {
        for (int d = 0; d < 100; ++d) {
            const fs::path folder = fs::path(path_) / ("folder" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f)
                std::ofstream(folder / ("file" + std::to_string(f) + ".bin")) << "flashware block";
        }
    }
    bool empty() const { return fs::is_empty(path_); }

    IFlaskor& flaskor() { return flaskor_; }
    const std::string& path() const { return path_; }

private:
    fs::path folder_;
    vorm::platform::ChildProcess sim_;
    CFlaskor flaskor_;
    std::string path_;
};

// Built on the first call and shared by both benchmarks, so the start of the simulator and the
// detection stay outside the timed loops.
Volume& volume() {
    static Volume v;
    return v;
}

void BM_EraseDevice(benchmark::State& state) {
    Volume& v = volume();
    for (auto _ : state) {
        state.PauseTiming();
        v.fill();
        state.ResumeTiming();
        if (!v.flaskor().eraseDevice()) state.SkipWithError("eraseDevice failed");
    }
    // Checked once after the loop, so it tells what the last iteration left behind.
    if (!v.empty()) state.SkipWithError("files left");
    // 100 * 100 files plus their 100 folders make 10,100 entries removed per iteration.
    state.SetItemsProcessed(state.iterations() * 10100);
}
BENCHMARK(BM_EraseDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RmRfPeer(benchmark::State& state) {
    Volume& v = volume();
    const auto sh = vorm::platform::findTool("sh");
    for (auto _ : state) {
        state.PauseTiming();
        v.fill();
        state.ResumeTiming();
        // The path arrives as $0, the first argument after the script, and its quotes keep it one
        // word. The shell expands the star, so the content goes and the volume's own folder stays
        // for the next fill.
        if (vorm::platform::runProgram(*sh, {"sh", "-c", "rm -rf -- \"$0\"/*", v.path()}) != 0)
            state.SkipWithError("rm -rf failed");
    }
    if (!v.empty()) state.SkipWithError("files left");
    state.SetItemsProcessed(state.iterations() * 10100);
}
// Wall time is needed because rm works in another process, whose CPU time this one is not charged
// for.
BENCHMARK(BM_RmRfPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VORM_BENCHMARK_MAIN();
