// Results per second of a cyclic ComPrimitive (SENDRECV without end, no cycle time) on SimPDU,
// through Kestrin's window path (the implementation's callback, the posted event,
// TestApp::customEvent, PDUGetEventItem, the link tab's result model, PDUDestroyItem), beside a
// plain client draining the same items with PDUGetEventItem and PDUDestroyItem in a loop (the
// limit). Each runs on its own copy of SimPDU in a temp folder, with the scenario beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>


#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/KestrinWindow.h"
#include "outside/pdu/PduApiBinding.h"
#include "testapp/TestApp.h"

namespace fs = std::filesystem;

namespace {

// A temp folder with a copy of SimPDU named name, its scenario beside it and a root file naming
// it with the fixture descriptions; removed at the end.
struct SimTree {
    fs::path path;
    fs::path library;
    explicit SimTree(const std::string& name) {
        std::string pattern = (fs::temp_directory_path() / "kestrin-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        path = pattern;
        library = path / ("lib" + name + ".so");
        fs::copy_file(SIMPDU_LIBRARY, library);
        std::ofstream(path / ("lib" + name + ".scenario")) << "module 1 1 AVAIL Bench\nresponse 3e00 7e00\n";
        std::ofstream(path / "pdu_api_root.xml")
            << "<?xml version=\"1.0\"?>\n<MVCI_PDU_API_ROOT><MVCI_PDU_API><SHORT_NAME>" << name
            << "</SHORT_NAME><DESCRIPTION>Bench</DESCRIPTION><SUPPLIER_NAME>Vorm</SUPPLIER_NAME><LIBRARY_FILE "
               "URI=\"file://"
            << library.string()
            << "\"/><MODULE_DESCRIPTION_FILE URI=\"file://" KESTRIN_FIXTURE_DIR
               "/fixture_mdf.xml\"/><CABLE_DESCRIPTION_FILE URI=\"file://" KESTRIN_FIXTURE_DIR
               "/fixture_cdf.xml\"/></MVCI_PDU_API></MVCI_PDU_API_ROOT>\n";
    }
    ~SimTree() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void WindowPath(benchmark::State& state) {
    SimTree tree("SimWindow");
    ::setenv("PDU_ROOT_FILE", (tree.path / "pdu_api_root.xml").c_str(), 1);
    kestrinbench::QuietPrompter prompter;
    auto app = std::make_unique<TestApp>();
    CLLTab* link = kestrinbench::connectedLink(*app, 0);
    const PDUFunctionTable& f = *app->libraries().begin()->second->functions();
    const UNUM32 hCoP = kestrinbench::startCycles(f, link->linkHandle());
    kestrinbench::countResults(state, *link->dataModel());
    state.SetLabel("callback, posted event, customEvent, result model");
    f.PDUCancelComPrimitive(1, link->linkHandle(), hCoP);
    app.reset();
    ::unsetenv("PDU_ROOT_FILE");
}

void PlainClient(benchmark::State& state) {
    SimTree tree("SimPlain");
    PDUFunctionTable f(tree.library.c_str());
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    if (f.PDUConstruct(nullptr, nullptr) || f.PDUModuleConnect(1) ||
        f.PDUCreateComLogicalLink(1, nullptr, 10, nullptr, &hCLL, nullptr) || f.PDUConnect(1, hCLL))
        throw std::runtime_error("set-up failed");
    const UNUM32 hCoP = kestrinbench::startCycles(f, hCLL);
    long counted = 0;
    for (auto _ : state) {
        for (;;) {
            PDU_EVENT_ITEM* item = nullptr;
            if (f.PDUGetEventItem(1, hCLL, &item) != PDU_STATUS_NOERROR || !item) {
                std::this_thread::yield();
                continue;
            }
            const bool result = item->ItemType == PDU_IT_RESULT;
            f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
            if (result) break;
        }
        ++counted;
    }
    state.counters["results/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
    state.SetLabel("PDUGetEventItem and PDUDestroyItem in a loop");
    f.PDUCancelComPrimitive(1, hCLL, hCoP);
}

}  // namespace

BENCHMARK(WindowPath)->UseRealTime();
BENCHMARK(PlainClient)->UseRealTime();

int main(int argc, char** argv) { return kestrinbench::runBenchmarks(argc, argv); }
