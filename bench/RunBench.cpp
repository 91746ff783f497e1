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

#include "RuntimeLibrary/tools/ExtensionLink.h"
#include "platform/Valdex/Valdex.h"
#include "streamfactory/tests/TestKeys.h"
#include "util/Base64.h"
#include "util/SpawnWithPipes.h"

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
        int in = -1, out = -1, err = -1;
        if (!VormUtil::spawnWithPipes(VORM_RUNTIME_PROGRAM, "", in, out, err, pid_))
            throw std::runtime_error("cannot start VormRuntime");
        ::close(err);
        link_ = std::make_unique<vormtools::ExtensionLink>(in, out);
        const std::string otx = readFile(RUN_BENCH_OTX);
        call("Load", map({{"URL", COtxString("inline://bench/progress.otx")},
                          {"fileName", COtxString("progress")},
                          {"fileType", COtxString("OTX")},
                          {"value", COtxString(VormUtil::base64Encode(otx))},
                          {"first", COtxBool(true)},
                          {"last", COtxBool(true)}}));
    }
    ~Runtime() {
        link_->closeInput();
        COtxValue rest;
        while (link_->readMessage(rest)) {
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
        link_->sendRequest(name, COtxInt(id), parameters);
        Outcome outcome;
        COtxValue message;
        while (link_->readMessage(message)) {
            if (!(OTX::GetParameter(message, "id", OTX::EmptyType) == COtxInt(id))) continue;
            const std::string type = OTX::GetParameter(message, "type", OTX::StringType).String();
            if (type == "Progress" && outcome.events++ == 0) outcome.firstEvent = std::chrono::steady_clock::now();
            if (type == "Success") return outcome;
            if (type == "Fail") throw std::runtime_error(name + " failed: " + message.ToJSON().String());
        }
        throw std::runtime_error(name + ": no final response: " + link_->error());
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::unique_ptr<vormtools::ExtensionLink> link_;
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

BENCHMARK_MAIN();
