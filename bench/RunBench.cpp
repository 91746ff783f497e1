// Sequence runs through the built VormRuntime on pipes: the start-up of a run (from the
// "RunSequence" request to its first "Progress" event) and the rate of events that a sequence
// raises, each event a "Progress" response read back and joined by the requesting side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bench/BenchMain.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "outside/Valdex/Valdex.h"
#include "streamfactory/tests/TestKeys.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;

COtxValue map(std::initializer_list<std::pair<const char*, COtxValue>> entries) {
    COtxValue m = COtxMap();
    for (const auto& [key, value] : entries) m.Map()[COtxString(key)] = value;
    return m;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The runtime in a private folder of its own, with cipher keys and caches there; the event
// sequence is stored as the OTX document "progress".
class Runtime {
public:
    Runtime() {
        char pattern[] = "/tmp/vorm-runbench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        ::setenv("PROGRAMDATA", (folder_ / "programdata").c_str(), 1);
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::setenv("VORM_REGISTRY", (folder_ / "registry.reg").c_str(), 1);
        kydtest::writeRegistry(kydtest::registryText(kydtest::makeKeys(4711)));
        link_ = vormextension::ExtensionInterfaceImpl::start(queue_, VORM_RUNTIME_PROGRAM, {});
        const std::string otx = readFile(RUN_BENCH_OTX);
        call("Load", map({{"URL", COtxString("inline://bench/progress.otx")},
                          {"fileName", COtxString("progress")},
                          {"fileType", COtxString("OTX")},
                          {"value", COtxString(VormUtil::base64Encode(otx))},
                          {"first", COtxBool(true)},
                          {"last", COtxBool(true)}}));
    }
    ~Runtime() {
        link_->endRequests();
        COtxValue rest;
        while (queue_->pop(rest, Patience)) {
        }
        link_.reset();
        fs::remove_all(folder_);
    }

    // Sends a request and reads up to its final response; counts "Progress" responses and
    // notes when the first one arrived.
    struct Outcome {
        long long events = 0;
        std::chrono::steady_clock::time_point firstEvent;
    };
    Outcome call(const std::string& name, const COtxValue& parameters) {
        const long long id = ++lastId_;
        link_->request(name, COtxInt(id), parameters);
        Outcome outcome;
        const COtxValue answer =
            vormextension::waitForFinalResponse(*queue_, COtxInt(id), Patience, [&](const COtxValue& message) {
                if (!(OTX::GetParameter(message, "id", OTX::EmptyType) == COtxInt(id))) return;
                const std::string type = OTX::GetParameter(message, "type", OTX::StringType).String();
                if (type == "Progress" && outcome.events++ == 0) outcome.firstEvent = std::chrono::steady_clock::now();
            });
        if (OTX::GetParameter(answer, "type", OTX::StringType).String() != "Success")
            throw std::runtime_error(name + " failed: " + answer.ToJSON().String());
        return outcome;
    }

private:
    fs::path folder_;
    static constexpr std::chrono::minutes Patience{2};
    std::shared_ptr<vormextension::ResponseQueue> queue_ = std::make_shared<vormextension::ResponseQueue>();
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link_;
    long long lastId_ = 0;
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

COtxValue runOf(long long count) {
    return map({{"sequenceId", COtxString("progress")}, {"parameters", map({{"count", COtxInt(count)}})}});
}

// Request out to the first event in: reading the stored document, building the sequencer,
// entering the table and the first step of the run.
void BM_RunStartUp(benchmark::State& state) {
    Runtime& r = runtime();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Runtime::Outcome outcome = r.call("RunSequence", runOf(1));
        state.SetIterationTime(std::chrono::duration<double>(outcome.firstEvent - start).count());
    }
}
BENCHMARK(BM_RunStartUp)->UseManualTime()->Unit(benchmark::kMillisecond);

// One run raising N events; items per second = events per second through the whole chain.
void BM_RunEvents(benchmark::State& state) {
    Runtime& r = runtime();
    long long events = 0;
    for (auto _ : state) events += r.call("RunSequence", runOf(state.range(0))).events;
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_RunEvents)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VORM_BENCHMARK_MAIN();
