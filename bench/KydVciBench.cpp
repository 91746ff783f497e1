// "GetVciVersion" through the customer extension against the simulated VCI runtime, beside
// "GetVersions" through the same program: the difference is what loading, binding and
// constructing the runtime for every request costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchMain.h"
#include "bench/ExtensionClients.h"
#include "outside/Valdex/Valdex.h"

namespace {

namespace fs = std::filesystem;

// A temp folder with the registry file and scenario, named in this process's environment so
// that the started program inherits them.
struct VciSetting {
    fs::path folder;
    VciSetting() {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/kyd-vci-bench-XXXXXX";
        if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
        folder = name;
        std::ofstream(folder / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\NURV-VCI\\TOLQ\\RT Support]\n\"FunctionLibrary\"=\""
            << NURV_RUNTIME << "\"\n";
        std::ofstream(folder / "scenario") << "module 1234 2 7 1 3 Bay0001\n"
                                              "pc-app 0x02100375 0x340C0500 NURV Runtime\n"
                                              "vci-app 0x01020304 0x340C0500 Firmware\n"
                                              "pc-version NURV Product Version|2.16.3|main|873203968\n"
                                              "vci-version NURV Product Version|5.1|rel|873203968\n";
        ::setenv("VORM_REGISTRY", (folder / "registry.reg").c_str(), 1);
        ::setenv("NURV_SIM_SCENARIO", (folder / "scenario").c_str(), 1);
        ::setenv("TEMP", folder.c_str(), 1);
    }
    ~VciSetting() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void roundTrip(benchmark::State& state, const COtxValue& parameters, const char* request) {
    VciSetting setting;
    vormbench::ExtensionClient client(VORM_KYD_EXTENSION);
    long long id = 0;
    const auto call = [&] {
        OTX::ValueMap message{{COtxString("request"), COtxString(request)}, {COtxString("id"), COtxInt(++id, 2)}};
        if (parameters.Type() == OTX::MapType) message[COtxString("parameters")] = parameters;
        client.send(COtxMap(message));
        const COtxValue answer = client.receive();
        if (OTX::GetParameter(answer, "type", OTX::StringType).String() != "Success")
            state.SkipWithError(answer.ToString().String().c_str());
    };
    call();  // the program's start is not measured
    for (auto _ : state) call();
    state.SetItemsProcessed(state.iterations());
}

void BM_Kyd_GetVciVersion(benchmark::State& state) {
    roundTrip(state, COtxMap({{COtxString("vciSN"), COtxString("1234")}}), "GetVciVersion");
}
void BM_Kyd_GetVersions(benchmark::State& state) { roundTrip(state, COtxValue(), "GetVersions"); }

BENCHMARK(BM_Kyd_GetVciVersion)->UseRealTime();
BENCHMARK(BM_Kyd_GetVersions)->UseRealTime();

}  // namespace

VORM_BENCHMARK_MAIN();
