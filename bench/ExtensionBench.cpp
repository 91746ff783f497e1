// Request round trips through the test extension program over its standard input and output
// (chunking, receive loop, queue, worker, response, reassembly), beside an echo host that only
// frames (4-byte length and the JSON text, one frame each way), and beside RapidJSON parsing the
// request text alone, the limit of any JSON link.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/ExtensionClients.h"
#include "platform/Valdex/Valdex.h"

namespace {

COtxValue parameters(std::size_t bytes) {
    return COtxMap(OTX::ValueMap{
        {COtxString("text"), COtxString(bytes == 0 ? std::string("hello") : std::string(bytes, 'a'))}});
}

COtxValue request(long long id, const COtxValue& params) {
    return COtxMap(OTX::ValueMap{{COtxString("request"), COtxString("Echo")},
                                 {COtxString("id"), COtxInt(id, 2)},
                                 {COtxString("parameters"), params}});
}

using vormbench::EchoClient;
using vormbench::ExtensionClient;

void count(benchmark::State& state, std::size_t messages, std::size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.SetBytesProcessed(static_cast<int64_t>(messages * bytes));
}

void BM_Extension_RoundTrip(benchmark::State& state) {
    ExtensionClient client(VORM_TEST_EXTENSION);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    for (auto _ : state) {
        client.send(request(++id, params));
        benchmark::DoNotOptimize(client.receive());
    }
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}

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
void BM_Extension_Pipelined(benchmark::State& state) {
    ExtensionClient client(VORM_TEST_EXTENSION);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(request(++id, params));
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive());
        writer.join();
    }
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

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
    const std::string text =
        request(1, parameters(static_cast<std::size_t>(state.range(0)))).ToJSON().String();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    count(state, state.iterations(), text.size());
}

void BM_Valdex_FromJSON(benchmark::State& state) {
    const std::string text =
        request(1, parameters(static_cast<std::size_t>(state.range(0)))).ToJSON().String();
    for (auto _ : state) {
        COtxValue v;
        benchmark::DoNotOptimize(OTX::FromJSON(text.c_str(), v));
    }
    count(state, state.iterations(), text.size());
}

constexpr int64_t Small = 0;
constexpr int64_t OneMiB = 1 << 20;

BENCHMARK(BM_Extension_RoundTrip)->Arg(Small)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_EchoHost_RoundTrip)->Arg(Small)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_Extension_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_EchoHost_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_RapidJson_Parse)->Arg(Small)->Arg(OneMiB);
BENCHMARK(BM_Valdex_FromJSON)->Arg(Small)->Arg(OneMiB);

}  // namespace

BENCHMARK_MAIN();
