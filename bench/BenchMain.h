#pragma once
// The main of the benchmark programs. Each runs as a test program does (testsupport/IsolatedRun.h):
// HOME, TMPDIR, the XDG and Windows folder variables and VORM_REGISTRY point into a temp folder of
// its own, removed when the program ends, so that a run leaves nothing behind. A main of its own
// calls vormtest::isolateUntilExit first (after a re-exec, if any).
#include <benchmark/benchmark.h>

#include "testsupport/IsolatedRun.h"

// BENCHMARK_MAIN() in the isolated environment.
#define VORM_BENCHMARK_MAIN()                                               \
    int main(int argc, char** argv) {                                       \
        vormtest::isolateUntilExit();                                       \
        ::benchmark::Initialize(&argc, argv);                               \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ::benchmark::RunSpecifiedBenchmarks();                              \
        ::benchmark::Shutdown();                                            \
        return 0;                                                           \
    }                                                                       \
    int main(int, char**)
