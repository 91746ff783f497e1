// Results per second of a cyclic ComPrimitive (SENDRECV without end) through
// Kestrin's window path (the implementation's callback, the posted event, TestApp::customEvent,
// PDUGetEventItem, the link tab's result model, PDUDestroyItem), on the Kestrin tree of
// scripts/demo-setup.sh: over zorvEmbPDU and its local server ZORV_EMB, beside SimPDU in the
// process (the limit). SimPDU's call record is left off so that it measures the path alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/KestrinWindow.h"
#include "simulators/ZorvEmbServer/tests/KestrinTreeLayout.h"
#include "testapp/TestApp.h"

namespace fs = std::filesystem;

namespace {

constexpr UNUM32 CanResource = 406;

// The Kestrin tree in a temp folder, without SimPDU's call record; removed at the end.
struct DemoTree {
    fs::path path;
    DemoTree() {
        std::string pattern = (fs::temp_directory_path() / "kestrin-zorv-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        path = pattern;
        if (!vormtest::layOutKestrinTree(path)) throw std::runtime_error("demo-setup.sh kestrin failed");
        const fs::path scenario = path / "lib" / "libSimPDU.scenario";
        std::ifstream in(scenario);
        std::string kept, line;
        while (std::getline(in, line))
            if (line.rfind("record ", 0) != 0) kept += line + "\n";
        std::ofstream(scenario) << kept;
        ::setenv("VORM_REGISTRY", (path / "registry.reg").c_str(), 1);
        ::unsetenv("PDU_ROOT_FILE");
    }
    ~DemoTree() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Arguments: the implementation's row in the root file (0 SimPDU, 1 zorvEmbPDU) and the cycle
// time in ms (0: as fast as the implementation produces).
void WindowPath(benchmark::State& state) {
    DemoTree tree;
    kestrinbench::QuietPrompter prompter;
    auto app = std::make_unique<TestApp>();
    CLLTab* link = kestrinbench::connectedLink(*app, static_cast<int>(state.range(0)), CanResource);
    const PDUFunctionTable& f = *app->libraries().begin()->second->functions();
    const UNUM32 hCoP = kestrinbench::startCycles(f, link->linkHandle(), static_cast<UNUM32>(state.range(1)));
    kestrinbench::countResults(state, *link->dataModel());
    state.SetLabel(state.range(0) == 0 ? "SimPDU in the process" : "zorvEmbPDU and ZORV_EMB");
    f.PDUCancelComPrimitive(1, link->linkHandle(), hCoP);
    app.reset();
}

}  // namespace

BENCHMARK(WindowPath)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->UseRealTime();

int main(int argc, char** argv) { return kestrinbench::runBenchmarks(argc, argv); }
