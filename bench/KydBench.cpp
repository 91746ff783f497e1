// "GetVersions" through the customer extension over its standard input and output, one at a
// time and many in flight, beside the same request to VormRuntime (the peer: the same framework),
// an echo host that only frames the text (the link's limit), and RapidJSON parsing the request.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/BenchMain.h"
#include "bench/ExtensionClients.h"
#include "outside/Valdex/Valdex.h"

namespace {

COtxValue getVersions(long long id) {
    return COtxMap(
        OTX::ValueMap{{COtxString("request"), COtxString("GetVersions")}, {COtxString("id"), COtxInt(id, 2)}});
}

using vormbench::EchoClient;
using vormbench::ExtensionClient;

// One round trip before the measure, so that the program's start is not counted.
void warmUp(ExtensionClient& client, long long& id) {
    client.send(getVersions(++id));
    client.receive();
}

void roundTrip(benchmark::State& state, const char* program) {
    ExtensionClient client(program);
    long long id = 0;
    warmUp(client, id);
    for (auto _ : state) {
        client.send(getVersions(++id));
        benchmark::DoNotOptimize(client.receive());
    }
    state.SetItemsProcessed(state.iterations());
}

void pipelined(benchmark::State& state, const char* program) {
    ExtensionClient client(program);
    const int batch = static_cast<int>(state.range(0));
    long long id = 0;
    warmUp(client, id);
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(getVersions(++id));
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive());
        writer.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_Kyd_GetVersions(benchmark::State& state) { roundTrip(state, VORM_KYD_EXTENSION); }
void BM_Runtime_GetVersions(benchmark::State& state) { roundTrip(state, VORM_RUNTIME_PROGRAM); }
void BM_Kyd_GetVersionsPipelined(benchmark::State& state) { pipelined(state, VORM_KYD_EXTENSION); }
void BM_Runtime_GetVersionsPipelined(benchmark::State& state) { pipelined(state, VORM_RUNTIME_PROGRAM); }

void BM_EchoHost_GetVersions(benchmark::State& state) {
    EchoClient client(VORM_ECHO_HOST);
    long long id = 0;
    for (auto _ : state) {
        client.send(getVersions(++id).ToJSON().String());
        benchmark::DoNotOptimize(client.receive().size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RapidJson_ParseGetVersions(benchmark::State& state) {
    const std::string text = getVersions(1).ToJSON().String();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Kyd_GetVersions)->UseRealTime();
BENCHMARK(BM_Runtime_GetVersions)->UseRealTime();
BENCHMARK(BM_EchoHost_GetVersions)->UseRealTime();
BENCHMARK(BM_Kyd_GetVersionsPipelined)->Arg(256)->UseRealTime();
BENCHMARK(BM_Runtime_GetVersionsPipelined)->Arg(256)->UseRealTime();
BENCHMARK(BM_RapidJson_ParseGetVersions);

}  // namespace

VORM_BENCHMARK_MAIN();
