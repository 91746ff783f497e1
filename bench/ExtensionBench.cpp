// Request round trips through the test extension program over its standard input and output
// (chunking, receive loop, queue, worker, response, reassembly), beside a bare JSON host with the
// same framing and envelopes that parses each request with RapidJSON and answers it (the fair
// peer; both are driven by the suite's requester, and "host_cpu_us" is each host's own CPU time
// per round trip as the kernel accounts it), beside an echo host that only frames, and beside
// RapidJSON parsing the request text alone.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/ExtensionClients.h"
#include "platform/Valdex/Valdex.h"

namespace {

COtxValue parameters(std::size_t bytes) {
    return COtxMap(
        OTX::ValueMap{{COtxString("text"), COtxString(bytes == 0 ? std::string("hello") : std::string(bytes, 'a'))}});
}

COtxValue request(long long id, const COtxValue& params) {
    return COtxMap(OTX::ValueMap{{COtxString("request"), COtxString("Echo")},
                                 {COtxString("id"), COtxInt(id, 2)},
                                 {COtxString("parameters"), params}});
}

using vormbench::EchoClient;
using vormbench::ExtensionClient;

// The host's CPU time per round trip.
void hostCpu(benchmark::State& state, double micros, int64_t roundTrips) {
    state.counters["host_cpu_us"] = roundTrips > 0 ? micros / static_cast<double>(roundTrips) : 0.0;
}

void count(benchmark::State& state, std::size_t messages, std::size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.SetBytesProcessed(static_cast<int64_t>(messages * bytes));
}

void roundTrips(benchmark::State& state, const char* host) {
    ExtensionClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        client.send(request(++id, params));
        benchmark::DoNotOptimize(client.receive());
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations());
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}

void BM_Extension_RoundTrip(benchmark::State& state) { roundTrips(state, VORM_TEST_EXTENSION); }
void BM_JsonHost_RoundTrip(benchmark::State& state) { roundTrips(state, VORM_JSON_HOST); }

void BM_EchoHost_RoundTrip(benchmark::State& state) {
    EchoClient client(VORM_ECHO_HOST);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    for (auto _ : state) {
        client.send(request(++id, params).ToJSON().String());
        benchmark::DoNotOptimize(client.receive().size());
    }
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}

// Messages per second with many requests in flight: one thread writes a batch, this one reads
// the answers.
void pipelined(benchmark::State& state, const char* host) {
    ExtensionClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(request(++id, params));
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive());
        writer.join();
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations() * batch);
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

void BM_Extension_Pipelined(benchmark::State& state) { pipelined(state, VORM_TEST_EXTENSION); }
void BM_JsonHost_Pipelined(benchmark::State& state) { pipelined(state, VORM_JSON_HOST); }

void BM_EchoHost_Pipelined(benchmark::State& state) {
    EchoClient client(VORM_ECHO_HOST);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(request(++id, params).ToJSON().String());
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive().size());
        writer.join();
    }
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

void BM_RapidJson_Parse(benchmark::State& state) {
    const std::string text = request(1, parameters(static_cast<std::size_t>(state.range(0)))).ToJSON().String();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    count(state, state.iterations(), text.size());
}

void BM_Valdex_FromJSON(benchmark::State& state) {
    const std::string text = request(1, parameters(static_cast<std::size_t>(state.range(0)))).ToJSON().String();
    for (auto _ : state) {
        COtxValue v;
        benchmark::DoNotOptimize(OTX::FromJSON(text.c_str(), v));
    }
    count(state, state.iterations(), text.size());
}

constexpr int64_t Small = 64;
constexpr int64_t SixtyFourKiB = 1 << 16;
constexpr int64_t OneMiB = 1 << 20;

BENCHMARK(BM_Extension_RoundTrip)->Arg(Small)->Arg(SixtyFourKiB)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_JsonHost_RoundTrip)->Arg(Small)->Arg(SixtyFourKiB)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_EchoHost_RoundTrip)->Arg(Small)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_Extension_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_JsonHost_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_EchoHost_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_RapidJson_Parse)->Arg(Small)->Arg(OneMiB);
BENCHMARK(BM_Valdex_FromJSON)->Arg(Small)->Arg(OneMiB);

}  // namespace

BENCHMARK_MAIN();
