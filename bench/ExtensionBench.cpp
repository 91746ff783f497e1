// Request round trips through the test extension program and VormRuntime ("GetLogLevels") over
// their standard input and output (chunking, receive loop, queue, worker, response, reassembly),
// beside a bare JSON host with the same framing and envelopes that parses each request with
// RapidJSON and answers it (the fair peer; driven by the suite's requester too), beside an echo
// host that only frames (answering each frame with itself, or with "{}" for the runtime's small
// answers), and beside RapidJSON parsing the request text alone. Floods, and the runtime's round
// trips, are also sent through the echo host's bare client, whose reading does not limit them.
// "host_cpu_us" is each host's own CPU time per round trip as the kernel accounts it.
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

#include "bench/BenchMain.h"
#include "bench/ExtensionClients.h"
#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "outside/Valdex/Valdex.h"

namespace {

COtxValue parameters(std::size_t bytes) {
    return COtxMap(
        OTX::ValueMap{{COtxString("text"), COtxString(bytes == 0 ? std::string("hello") : std::string(bytes, 'a'))}});
}

COtxValue request(long long id, const COtxValue& params, const char* name = "Echo") {
    return COtxMap(OTX::ValueMap{{COtxString("request"), COtxString(name)},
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

// Round trips before the measure, so that the host's start-up is not counted.
void warmUp(ExtensionClient& client, const COtxValue& params, const char* name, long long& id) {
    for (int i = 0; i < 20; ++i) {
        client.send(request(++id, params, name));
        client.receive();
    }
}

void roundTrips(benchmark::State& state, const char* host, const char* name = "Echo") {
    ExtensionClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    warmUp(client, params, name, id);
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        client.send(request(++id, params, name));
        benchmark::DoNotOptimize(client.receive());
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations());
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}

void BM_Extension_RoundTrip(benchmark::State& state) { roundTrips(state, VORM_TEST_EXTENSION); }
void BM_JsonHost_RoundTrip(benchmark::State& state) { roundTrips(state, VORM_JSON_HOST); }
// The runtime's "GetLogLevels": the request's parameters are read and left alone, the answer is
// small whatever the request's size.
void BM_Runtime_RoundTrip(benchmark::State& state) { roundTrips(state, VORM_RUNTIME_PROGRAM, "GetLogLevels"); }

void echoRoundTrips(benchmark::State& state, const std::string& arguments) {
    EchoClient client(VORM_ECHO_HOST, arguments);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        client.send(request(++id, params).ToJSON().String());
        benchmark::DoNotOptimize(client.receive().size());
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations());
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}
// Every frame back as it came; the peer of the round trips whose answer is as large as the request.
void BM_EchoHost_RoundTrip(benchmark::State& state) { echoRoundTrips(state, ""); }
// Each frame answered by "{}": the peer of the runtime's small answers.
void BM_EchoHost_SmallAnswer(benchmark::State& state) { echoRoundTrips(state, "small"); }

// Messages per second with many requests in flight: one thread writes a batch, this one reads
// the answers.
void pipelined(benchmark::State& state, const char* host, const char* name = "Echo") {
    ExtensionClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    warmUp(client, params, name, id);
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(request(++id, params, name));
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive());
        writer.join();
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations() * batch);
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

void BM_Extension_Pipelined(benchmark::State& state) { pipelined(state, VORM_TEST_EXTENSION); }
void BM_JsonHost_Pipelined(benchmark::State& state) { pipelined(state, VORM_JSON_HOST); }
// The echo host through the suite's requester, which takes its echoed requests as messages: the
// most that the requester's own sending and reading let through.
void BM_EchoHost_RequesterPipelined(benchmark::State& state) { pipelined(state, VORM_ECHO_HOST); }
void BM_Runtime_Pipelined(benchmark::State& state) { pipelined(state, VORM_RUNTIME_PROGRAM, "GetLogLevels"); }

void BM_EchoHost_Pipelined(benchmark::State& state) {
    EchoClient client(VORM_ECHO_HOST);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(request(++id, params).ToJSON().String());
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive().size());
        writer.join();
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations() * batch);
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

// A request as the payload of its one envelope frame.
std::string envelopeFrame(long long id, const COtxValue& params, const char* name) {
    const std::string text = request(id, params, name).ToJSON().String();
    return vormextension::Chunker(static_cast<uint32_t>(id), std::string_view(text), vormextension::MaxChunkSize)
        .makeChunk(1, 1)
        .ToJSON()
        .String();
}

// The same flood through the bare client of the echo host: each request written as its one
// envelope frame, each answer taken as a frame and not read, so that the client's own reading and
// freeing of answers does not limit what the extension program serves.
void barePipelined(benchmark::State& state, const char* host, const char* name) {
    EchoClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    const int batch = static_cast<int>(state.range(1));
    long long id = 0;
    const auto envelope = [&](long long n) { return envelopeFrame(n, params, name); };
    for (int i = 0; i < 20; ++i) {
        client.send(envelope(++id));
        client.receive();
    }
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) client.send(envelope(++id));
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(client.receive().size());
        writer.join();
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations() * batch);
    count(state, state.iterations() * batch, request(1, params).ToJSON().String().size());
}

// Round trips of such envelopes through the bare client, one at a time: the host's cost without
// the suite's requester on the other end.
void bareRoundTrips(benchmark::State& state, const char* host, const char* name) {
    EchoClient client(host);
    const COtxValue params = parameters(static_cast<std::size_t>(state.range(0)));
    long long id = 0;
    const auto envelope = [&](long long n) { return envelopeFrame(n, params, name); };
    for (int i = 0; i < 20; ++i) {
        client.send(envelope(++id));
        client.receive();
    }
    const std::string next = envelope(++id);
    const double cpuBefore = client.hostCpuMicros();
    for (auto _ : state) {
        client.send(next);
        benchmark::DoNotOptimize(client.receive().size());
    }
    hostCpu(state, client.hostCpuMicros() - cpuBefore, state.iterations());
    count(state, state.iterations(), request(1, params).ToJSON().String().size());
}
void BM_Runtime_BareRoundTrip(benchmark::State& state) { bareRoundTrips(state, VORM_RUNTIME_PROGRAM, "GetLogLevels"); }

void BM_Extension_BarePipelined(benchmark::State& state) { barePipelined(state, VORM_TEST_EXTENSION, "Echo"); }
void BM_Runtime_BarePipelined(benchmark::State& state) { barePipelined(state, VORM_RUNTIME_PROGRAM, "GetLogLevels"); }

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
BENCHMARK(BM_Runtime_RoundTrip)->Arg(Small)->Arg(SixtyFourKiB)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_EchoHost_RoundTrip)->Arg(Small)->Arg(SixtyFourKiB)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_EchoHost_SmallAnswer)->Arg(Small)->Arg(SixtyFourKiB)->Arg(OneMiB)->UseRealTime();
BENCHMARK(BM_Extension_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_JsonHost_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_Runtime_Pipelined)->Args({Small, 256})->UseRealTime();
BENCHMARK(BM_EchoHost_Pipelined)->Args({Small, 256})->Args({OneMiB, 16})->UseRealTime();
BENCHMARK(BM_Extension_BarePipelined)->Args({Small, 256})->UseRealTime();
BENCHMARK(BM_Runtime_BarePipelined)->Args({Small, 256})->UseRealTime();
BENCHMARK(BM_EchoHost_RequesterPipelined)->Args({Small, 256})->UseRealTime();
BENCHMARK(BM_Runtime_BareRoundTrip)->Arg(Small)->UseRealTime();
BENCHMARK(BM_RapidJson_Parse)->Arg(Small)->Arg(OneMiB);
BENCHMARK(BM_Valdex_FromJSON)->Arg(Small)->Arg(OneMiB);

}  // namespace

VORM_BENCHMARK_MAIN();
