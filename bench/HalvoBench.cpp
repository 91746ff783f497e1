// The connection module's hot paths: sends and receives through libHalvo.so to a simulated VCI
// beside the same socket with plain read and write; the receive queue beside a vector ring
// buffer; "devListMutex" beside std::mutex; enumeration of 1, 32 and 255 VCIs.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Halvo/ReceiveQueue.h"
#include "Halvo/tests/CnxLibrary.h"
#include "bench/BenchMain.h"
#include "simulators/SimUsbVci/SimUsbVci.h"
#include "platform/namedmutex/TimedNamedMutex.h"
#include "platform/usb/Usb.h"

using halvotest::Cnx;
using vorm::platform::SimUsbVci;

namespace {

// Stands in for a client's event callback; the benchmarks go by the results of their calls and
// need no events.
void ignoreEvent(const CnxDeviceDesc*, uint32_t, uint32_t) {}

// A private bus with count echoing VCIs and the library's client registered.
struct Bus {
    // The order matters: the folder and the mutex name are in the environment and the VCIs are
    // plugged in before CNX_Init runs. The process id in the mutex name keeps two benchmark
    // processes apart. A failure aborts, as no measurement makes sense without the bus.
    explicit Bus(int count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvobenchXXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        ::setenv("VORM_USB_SIM_DIR", folder.c_str(), 1);
        ::setenv("HALVO_MUTEX_NAME", ("halvoBench" + std::to_string(::getpid())).c_str(), 1);
        for (int i = 0; i < count; ++i) {
            char instance[32];
            // Six hex digits number the VCIs: i = 0 gives 079b0028000000 and i = 254 gives
            // 079b00280000fe. The mask keeps the number within six digits.
            std::snprintf(instance, sizeof instance, "079b0028%06x", i & 0xFFFFFF);
            vcis.push_back(std::make_unique<SimUsbVci>(folder, instance));
            vcis.back()->plug();
        }
        auto params = halvotest::clientParams(&ignoreEvent);
        if (Cnx::get().CNX_Init(&params) != 0) std::abort();
    }
    // Takes things down in reverse: the library ends while its devices still exist, then the VCIs
    // go, and the folder they were given goes last.
    ~Bus() {
        Cnx::get().CNX_End();
        vcis.clear();
        std::filesystem::remove_all(folder);
    }
    // The handle is for use while the Bus lives, since ~Bus ends the library.
    CnxDeviceDesc* attachFirst() {
        CnxDeviceDesc device{};
        device.id[5] = 1;
        CnxLinkParams params{};
        CnxDeviceDesc* handle = nullptr;
        if (Cnx::get().CNX_AttachDevice(&device, 1, &params, &handle) != 0) std::abort();
        return handle;
    }
    std::string folder;
    std::vector<std::unique_ptr<SimUsbVci>> vcis;
};

// Sends size bytes and waits for their echo, with a time taken for each round so that percentiles
// can be given beside the mean.
void roundTrip(benchmark::State& state, std::size_t size) {
    Bus bus(1);
    CnxDeviceDesc* handle = bus.attachFirst();
    std::vector<uint8_t> out(size, 0x5A), in(size);
    uint32_t n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Cnx::get().CNX_SendData(handle, out.data(), static_cast<uint32_t>(size), &n);
        Cnx::get().CNX_ReceiveData(handle, in.data(), static_cast<uint32_t>(size), &n, 5000);
        // n is written by both calls, so this checks the count from the receive.
        if (n != size) state.SkipWithError("short receive");
        // The clock is read before push_back stores the value, so growth of the vector does not
        // enter the percentiles. It does enter the benchmark's own time, here and in
        // plainRoundTrip alike.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // The samples are sorted, so an index is a rank: of 1000 samples, p50 is element 500 and p99
    // is element 990.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}

// The same echo and the same bookkeeping as roundTrip, but on a stream opened straight to the
// VCI's path, so the difference is what the library's send and receive add.
void plainRoundTrip(benchmark::State& state, std::size_t size) {
    Bus bus(1);
    auto fd = vorm::platform::usbBackend()->openStream(bus.vcis[0]->path());
    std::vector<uint8_t> out(size, 0x5A), in(size);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A stream socket may move fewer bytes than asked for, so both loops go on from the offset
        // reached until size bytes have passed.
        for (std::size_t done = 0; done < size;) {
            const ssize_t w = ::send(fd.get(), out.data() + done, size - done, MSG_NOSIGNAL);
            if (w > 0) done += static_cast<std::size_t>(w);
        }
        for (std::size_t got = 0; got < size;) {
            const ssize_t r = ::read(fd.get(), in.data() + got, size - got);
            if (r > 0) got += static_cast<std::size_t>(r);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}

void BM_CnxRoundTrip6000(benchmark::State& state) { roundTrip(state, 6000); }
void BM_CnxRoundTrip64(benchmark::State& state) { roundTrip(state, 64); }
void BM_PlainSocketRoundTrip6000(benchmark::State& state) { plainRoundTrip(state, 6000); }
void BM_PlainSocketRoundTrip64(benchmark::State& state) { plainRoundTrip(state, 64); }

// Takes as many bytes as it pushes, so the queue does not grow from one iteration to the next.
void BM_ReceiveQueuePushTake5000(benchmark::State& state) {
    halvo::CReceiveQueue queue;
    std::vector<uint8_t> chunk(5000, 1), out(5000);
    uint32_t n = 0;
    for (auto _ : state) {
        queue.Push(chunk.data(), chunk.size());
        queue.Take(out.data(), out.size(), n, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 5000));
}

void BM_VectorRingPushTake5000(benchmark::State& state) {
    std::vector<uint8_t> ring(1 << 16), chunk(5000, 1), out(5000);
    std::size_t head = 0, tail = 0;
    // Works because 1 << 16 is a power of two: head and tail count up without being reset, and the
    // mask folds them, so 65536 becomes 0 again. The 5000 bytes of a chunk fit well within the
    // ring.
    const std::size_t mask = ring.size() - 1;
    for (auto _ : state) {
        for (auto b : chunk) ring[(tail++) & mask] = b;
        for (auto& b : out) b = ring[(head++) & mask];
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 5000));
}

// Nobody else takes this mutex, as its name holds the process id, so this is the cost without
// contention.
void BM_DevListMutexAlone(benchmark::State& state) {
    auto mutex = vorm::platform::TimedNamedMutex::open("halvoBenchAlone" + std::to_string(::getpid()));
    for (auto _ : state) {
        mutex->acquire(std::chrono::milliseconds(2000));
        mutex->release();
    }
    ::shm_unlink(mutex->objectName().c_str());
}

void BM_DevListMutexTwoProcesses(benchmark::State& state) {
    const std::string name = "halvoBenchTwo" + std::to_string(::getpid());
    auto mutex = vorm::platform::TimedNamedMutex::open(name);
    const pid_t child = ::fork();
    // The child opens the mutex by name for itself and takes it in an endless loop, so the parent
    // meets real contention. It must never leave this block, or it would run the parent's
    // measurement too; the SIGKILL below ends it.
    if (child == 0) {
        auto mine = vorm::platform::TimedNamedMutex::open(name);
        for (;;) {
            mine->acquire(std::chrono::milliseconds(2000));
            mine->release();
        }
    }
    for (auto _ : state) {
        mutex->acquire(std::chrono::milliseconds(2000));
        mutex->release();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::shm_unlink(mutex->objectName().c_str());
}

// The lower bound for the named mutex: one thread, no contention and no sharing between processes.
void BM_StdMutex(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}

void BM_EnumDevice(benchmark::State& state) {
    Bus bus(static_cast<int>(state.range(0)));
    CnxDeviceFilter filter{};
    for (auto _ : state) {
        // Reset in every iteration, so a call that sets no list is caught by the check below
        // instead of passing with the previous pointer.
        CnxDeviceList* list = nullptr;
        Cnx::get().CNX_EnumDevice(&filter, 0, &list);
        if (!list || list->count != state.range(0)) state.SkipWithError("wrong count");
        // The list is freed inside the timed loop, so the result is the cost of a whole
        // enumeration as a client pays it.
        Cnx::get().CNX_FreeDeviceList(list);
    }
}

}  // namespace

BENCHMARK(BM_CnxRoundTrip6000)->UseRealTime();
BENCHMARK(BM_PlainSocketRoundTrip6000)->UseRealTime();
BENCHMARK(BM_CnxRoundTrip64)->UseRealTime();
BENCHMARK(BM_PlainSocketRoundTrip64)->UseRealTime();
BENCHMARK(BM_ReceiveQueuePushTake5000);
BENCHMARK(BM_VectorRingPushTake5000);
BENCHMARK(BM_DevListMutexAlone);
// Time spent blocked on the other process is not CPU time, so wall time is needed here, unlike for
// the mutex benchmarks without contention.
BENCHMARK(BM_DevListMutexTwoProcesses)->UseRealTime();
BENCHMARK(BM_StdMutex);
BENCHMARK(BM_EnumDevice)->Arg(1)->Arg(32)->Arg(255)->UseRealTime();

VORM_BENCHMARK_MAIN();
