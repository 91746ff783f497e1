// The D-PDU data model's hot paths beside their limits: a filtered-out log statement beside a
// bare branch, an enabled one beside fprintf + fflush, and 1 MiB of 32-bit values through the
// binary streams beside a hand-written htonl + memcpy loop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "lib/BinStream.h"
#include "lib/CLog.h"

namespace {

// CLog::UseLevels hands this table to the logger, and BareBranch reads the DATA entry straight
// from it, so both sides of that comparison test the same number.
int levels[CLog::SubsystemCount];

struct Quiet {
    // Every subsystem sits at WARN except APP at DEBUG. A DEBUG statement for DATA is therefore
    // filtered out while one for APP is written. Output goes to /dev/null to keep terminal and
    // disk speed out of the figures.
    Quiet() {
        for (int& l : levels) l = CLog::WARN;
        levels[CLog::APP] = CLog::DEBUG;
        CLog::UseLevels(levels);
        null = std::fopen("/dev/null", "w");
        CLog::SetStream(null);
    }
    FILE* null;
};
// The static runs the setup once, on the first call. Each log benchmark calls it before its loop,
// so a filter that picks a single benchmark still finds the levels and the stream in place.
Quiet& quiet() {
    static Quiet q;
    return q;
}

void LogFilteredOut(benchmark::State& state) {
    quiet();
    int value = 1;
    for (auto _ : state) {
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "value " << value;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(LogFilteredOut);

// The same statement gated by the shared level file, as a D-PDU tool runs it.
void LogFilteredOutLevelFile(benchmark::State& state) {
    quiet();
    // The library may call a benchmark function several times while it settles the iteration
    // count; the static keeps the folder and APPDATA to one setup.
    static const bool folder = [] {
        return ::setenv("APPDATA", vormbench::MakeBenchFolder("PduModelBench").c_str(), 1) == 0;
    }();
    // Must follow quiet(), which installed the fixed table, and the setenv above. SkipWithError
    // before the loop makes the loop run zero times.
    CLog::ReleaseLevels();
    if (!folder || !CLog::LevelsAvailable()) state.SkipWithError("no level file");
    int value = 1;
    for (auto _ : state) {
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "value " << value;
        benchmark::DoNotOptimize(value);
    }
    // Puts the fixed table back for later benchmarks; LogEnabled relies on APP being at DEBUG.
    CLog::UseLevels(levels);
}
BENCHMARK(LogFilteredOutLevelFile);

void BareBranch(benchmark::State& state) {
    quiet();
    int value = 1;
    // volatile forces a load of the level on each pass; otherwise the compiler could test it once
    // and drop the branch.
    volatile int32_t* level = &levels[CLog::DATA];
    for (auto _ : state) {
        if (*level >= CLog::DEBUG) std::fprintf(quiet().null, "value %d\n", value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BareBranch);

void LogEnabled(benchmark::State& state) {
    quiet();
    int value = 1;
    for (auto _ : state) CLOG_FILE(CLog::DEBUG, CLog::APP) << "value " << value;
}
BENCHMARK(LogEnabled);

void FprintfFflush(benchmark::State& state) {
    FILE* null = quiet().null;
    int value = 1;
    for (auto _ : state) {
        // Carries file, line and function like a log line, and the flush hands each line to the
        // system separately instead of letting stdio gather many.
        std::fprintf(null, "%s:%d:%s:value %d\n", __FILE__, __LINE__, "FprintfFflush", value);
        std::fflush(null);
    }
}
BENCHMARK(FprintfFflush);

// 1048576 / 4 = 262144 values.
constexpr std::size_t Count = (1 << 20) / 4;

const std::vector<uint32_t>& values() {
    static const std::vector<uint32_t> v = [] {
        std::vector<uint32_t> r(Count);
        // The product is cut to 32 bits: i = 1 gives 2654435761, i = 2 gives 5308871522 -
        // 4294967296 = 1013904226. The odd factor keeps all values distinct.
        for (std::size_t i = 0; i < Count; ++i) r[i] = static_cast<uint32_t>(i * 2654435761u);
        return r;
    }();
    return v;
}

void StreamsWriteRead(benchmark::State& state) {
    std::vector<uint8_t> area(Count * 4 + 4);
    std::vector<uint32_t> back;
    for (auto _ : state) {
        // A new Buffer per pass starts the writing over in the same area; the reader then works on
        // the Buffer just filled.
        Buffer buffer(area.data(), static_cast<uint32_t>(area.size()));
        BinOutStream out(buffer);
        out << values();
        BinInStream in(buffer);
        in >> back;
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Count * 4);
}
BENCHMARK(StreamsWriteRead)->Unit(benchmark::kMicrosecond);

// Layout is a big-endian count followed by the values, value i at offset 4 + 4 * i. memcpy avoids
// any demand on alignment.
void HtonlMemcpyLoop(benchmark::State& state) {
    std::vector<uint8_t> area(Count * 4 + 4);
    std::vector<uint32_t> back;
    for (auto _ : state) {
        const auto& v = values();
        uint32_t n = htonl(static_cast<uint32_t>(v.size()));
        std::memcpy(area.data(), &n, 4);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const uint32_t be = htonl(v[i]);
            std::memcpy(area.data() + 4 + i * 4, &be, 4);
        }
        std::memcpy(&n, area.data(), 4);
        // Sizes the result from the count read back, not from the source vector.
        back.assign(ntohl(n), 0);
        for (std::size_t i = 0; i < back.size(); ++i) {
            uint32_t be;
            std::memcpy(&be, area.data() + 4 + i * 4, 4);
            back[i] = ntohl(be);
        }
        benchmark::DoNotOptimize(back.data());
    }
    // Counts the values without the 4-byte count, as StreamsWriteRead does, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Count * 4);
}
BENCHMARK(HtonlMemcpyLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

VORM_BENCHMARK_MAIN();
