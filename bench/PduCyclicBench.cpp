// Results per second of a cyclic ComPrimitive (SENDRECV without end, no cycle time) drained by a
// plain client with PDUGetEventItem and PDUDestroyItem in a loop: on SimPDU in the process (the
// limit), and through libzorvEmbPDU.so in local-server mode from ZORV_EMB (trace off). Items the
// library's full event queue drops are not counted; the counter "lost items" counts them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchMain.h"
#include "outside/pdu/PduApiBinding.h"
#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// A temp folder, removed at the end.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pducyclic-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::atomic<long> lostEvents{0};
void onEvent(T_PDU_EVT_DATA event, UNUM32, UNUM32, void*, void*) {
    if (event == PDU_EVT_DATA_LOST) lostEvents.fetch_add(1);
}

// One implementation, constructed, with module 1 connected and a link whose communication is
// started, and the cyclic ComPrimitive running on it.
struct CyclicLink {
    TempFolder folder;
    std::unique_ptr<vorm::pdu::PduApiBinding> binding;
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    UNUM32 hCoP = PDU_HANDLE_UNDEF;

    explicit CyclicLink(bool local) {
        std::string options;
        if (local) {
            const fs::path scenario = folder.path / "scenario.txt";
            std::ofstream(scenario) << "module 1 1 AVAIL Bench\nresponse 3e00 7e00\n";
            binding = std::make_unique<vorm::pdu::PduApiBinding>(SIMPDU_LIBRARY);
            options = "scenario='" + scenario.string() + "'";
        } else {
            const std::string port = std::to_string(vormtest::freeLoopbackPort());
            fs::create_directories(folder.path / "lib");
            fs::copy_file(ZORV_EMB_PROGRAM, folder.path / "ZORV_EMB");
            std::ofstream(folder.path / "ZORV_EMB.scenario")
                << "port " << port << "\nmodule 1 AVAIL Bench\nresponse 3e00 7e00\n";
            fs::copy_file(ZORV_LIBRARY, folder.path / "lib/libzorvEmbPDU.so");
            std::ofstream(folder.path / "lib/zorvPDU.ini") << "[Config]\nMode=3\nLogFlags=0\nPort=" << port << "\n";
            binding = std::make_unique<vorm::pdu::PduApiBinding>((folder.path / "lib/libzorvEmbPDU.so").string());
        }
        const auto& f = binding->functions();
        UNUM32 start = 0;
        if (f.PDUConstruct(options.data(), nullptr) || f.PDUModuleConnect(1) ||
            f.PDUCreateComLogicalLink(1, nullptr, 406, nullptr, &hCLL, nullptr) ||
            f.PDURegisterEventCallback(1, hCLL, onEvent) || f.PDUConnect(1, hCLL) ||
            f.PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &start))
            throw std::runtime_error("set-up failed");
        UNUM8 testerPresent[] = {0x3E, 0x00};
        PDU_COP_CTRL_DATA control{0, -1, -1, 0, {0, nullptr}, 0, nullptr};
        if (f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, testerPresent, &control, nullptr, &hCoP))
            throw std::runtime_error("the cyclic ComPrimitive did not start");
    }
    ~CyclicLink() {
        const auto& f = binding->functions();
        f.PDUCancelComPrimitive(1, hCLL, hCoP);
        f.PDUDestruct();
    }
};

void CyclicResults(benchmark::State& state) {
    const bool local = state.range(0) == 0;
    CyclicLink link(local);
    const auto& f = link.binding->functions();
    lostEvents = 0;
    long results = 0;
    for (auto _ : state) {
        for (;;) {
            PDU_EVENT_ITEM* item = nullptr;
            if (f.PDUGetEventItem(1, link.hCLL, &item) != PDU_STATUS_NOERROR) {
                std::this_thread::yield();
                continue;
            }
            const bool result = item->ItemType == PDU_IT_RESULT;
            f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
            if (result) break;
        }
        ++results;
    }
    state.counters["results/s"] = benchmark::Counter(static_cast<double>(results), benchmark::Counter::kIsRate);
    state.counters["lost items"] = static_cast<double>(lostEvents.load());
    state.SetLabel(local ? "SimPDU in the process" : "zorvEmbPDU and ZORV_EMB");
}

}  // namespace

BENCHMARK(CyclicResults)->DenseRange(0, 1)->UseRealTime();
VORM_BENCHMARK_MAIN();
