// A log line as the programs write one (the macro with its thread id, source, line and function)
// into a log file that this process writes alone, into one that another writer shares (every line
// finds the file changed since its own last one), beside the bare write of a line of that length
// to a file opened for appending (the limit). The file is emptied between runs, not during one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "outside/Skarn/CLog.h"

namespace {

using Vorm::CLog;

const std::string& folder() {
    static const std::string made = vormbench::MakeBenchFolder("SkarnBench").string();
    return made;
}

// The subsystem's file, fresh.
std::string bind(Vorm::TLogSubSys subsystem, const std::string& name) {
    const std::string path = folder() + "/" + name;
    if (!CLog::OpenPipe(subsystem, path, CLog::OpenMode::Replace)) throw std::runtime_error("cannot open " + path);
    return path;
}

void unbind() {
    for (int s = 0; s < Vorm::LogSubSysCount; ++s) CLog::SetPipe(static_cast<Vorm::TLogSubSys>(s), nullptr, "");
}

void BM_LogLineAlone(benchmark::State& state) {
    bind(Vorm::logTEST, "alone.log");
    long long i = 0;
    for (auto _ : state)
        VORM_LOG_TO(Vorm::logTEST, Vorm::logTRACE, "LogCtrl", "GetLog") << "request " << ++i << " answered";
    state.SetItemsProcessed(state.iterations());
    unbind();
}

// Two subsystems bound to one file through descriptors of their own, taking turns: each line
// meets the other's, as lines of two processes sharing a log folder do.
void BM_LogLineShared(benchmark::State& state) {
    const std::string path = bind(Vorm::logTEST, "shared.log");
    if (!CLog::OpenPipe(Vorm::logAPP, path, CLog::OpenMode::Append)) throw std::runtime_error("cannot open " + path);
    long long i = 0;
    for (auto _ : state) {
        const auto subsystem = ++i % 2 ? Vorm::logTEST : Vorm::logAPP;
        VORM_LOG_TO(subsystem, Vorm::logTRACE, "LogCtrl", "GetLog") << "request " << i << " answered";
    }
    state.SetItemsProcessed(state.iterations());
    unbind();
}

void BM_BareAppendWrite(benchmark::State& state) {
    const std::string path = folder() + "/bare.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const std::string line = "2026-01-01 10:00:00.000 TRACE 1a2b:LogCtrl:123:GetLog:request 1000 answered\n";
    for (auto _ : state)
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

BENCHMARK(BM_LogLineAlone);
BENCHMARK(BM_LogLineShared);
BENCHMARK(BM_BareAppendWrite);

}  // namespace

VORM_BENCHMARK_MAIN();
