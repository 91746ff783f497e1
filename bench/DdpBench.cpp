// Parsing a 200 MB DDP container held in memory, beside a memcpy of the same bytes; and
// membuf growth under many small writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "RuntimeLibrary/DDPObject.h"
#include "RuntimeLibrary/membuf.h"
#include "RuntimeLibrary/tools/DdpContainer.h"
#include "bench/BenchMain.h"

namespace {

// 200 MiB, that is 209,715,200 bytes; the finished container ends at or slightly above this.
constexpr std::size_t ContainerSize = 200u << 20;

// About 1000 entries: a few of 20-50 MB, the rest of 1 KB to 200 KB.
const std::string& container() {
    // Built on the first call and kept until exit, so the benchmarks that call this share one
    // container and none of them builds it inside its timed loop.
    static const std::string bytes = [] {
        // The fixed seed gives the same entry sizes on each run, which keeps results comparable.
        std::mt19937 random(7);
        std::string out = vormtools::ddpHeader();
        // The extra 1 MiB leaves room for the last entry's name and framing, which the size cap
        // below does not count.
        out.reserve(ContainerSize + (1u << 20));
        const std::size_t large[] = {50u << 20, 35u << 20, 20u << 20};
        int index = 0;
        for (std::size_t size : large) {
            out += vormtools::ddpEntry("large" + std::to_string(index), "ODX-F",
                                       std::string(size, static_cast<char>('a' + index)));
            ++index;
        }
        // The large entries take 105 MiB; the remaining 95 MiB at about 100 KiB on average gives
        // some 970 small ones.
        while (out.size() < ContainerSize) {
            std::size_t size = std::uniform_int_distribution<std::size_t>(1024, 200 * 1024)(random);
            // The loop condition keeps this subtraction from wrapping. With 10 bytes left, the
            // payload shrinks to 10 and its entry ends the loop.
            size = std::min(size, ContainerSize - out.size());
            out +=
                vormtools::ddpEntry("file" + std::to_string(index), "PDX", std::string(size, static_cast<char>(index)));
            ++index;
        }
        return out;
    }();
    return bytes;
}

void BM_DdpParse(benchmark::State& state) {
    const std::string& bytes = container();
    membuf source;
    // Filled once before the loop, so this copy is not timed.
    source.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::istream in(&source);
    std::size_t entries = 0;
    for (auto _ : state) {
        // The state must be cleared before the seek: seekg does nothing while failbit is set, and
        // the next parse would then not start at the first byte.
        in.clear();
        in.seekg(0);
        // A new object for each pass, so entries cannot pile up; its construction and destruction
        // are part of the time.
        Vorm::DDP::DDPObject object(12);
        in >> object;
        entries = object.GetEntries().size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DdpParse)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const std::string& bytes = container();
    // The vector zero-fills its storage, so the pages are already touched before timing starts.
    std::vector<char> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The same copy into fresh memory each time, as the parse allocates its entries anew.
void BM_MemcpyFresh(benchmark::State& state) {
    const std::string& bytes = container();
    for (auto _ : state) {
        // Plain new[] leaves the bytes uninitialised, so the time covers allocation, first touch
        // by the copy, and release, but no zero fill.
        std::unique_ptr<char[]> target(new char[bytes.size()]);
        std::memcpy(target.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);

// 100 MB into a membuf in writes of state.range(0) bytes, against a vector append.
void BM_MembufWrite(benchmark::State& state) {
    const std::string piece(static_cast<std::size_t>(state.range(0)), 'x');
    constexpr std::size_t Total = 100u << 20;
    for (auto _ : state) {
        auto buf = std::make_shared<membuf>();
        std::ostream out(buf.get());
        // The total is a multiple of both registered sizes: 12,800 writes of 8192 bytes, or
        // 104,857,600 of one. A size of 0 would never end.
        for (std::size_t n = 0; n < Total; n += piece.size())
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        benchmark::DoNotOptimize(buf->buffer().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total));
}
BENCHMARK(BM_MembufWrite)->Arg(8192)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VectorAppend(benchmark::State& state) {
    const std::string piece(static_cast<std::size_t>(state.range(0)), 'x');
    constexpr std::size_t Total = 100u << 20;
    for (auto _ : state) {
        // Nothing is reserved, so regrowth and its copying are measured, as for a membuf that
        // starts empty.
        std::vector<char> out;
        for (std::size_t n = 0; n < Total; n += piece.size()) out.insert(out.end(), piece.begin(), piece.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total));
}
BENCHMARK(BM_VectorAppend)->Arg(8192)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

VORM_BENCHMARK_MAIN();
