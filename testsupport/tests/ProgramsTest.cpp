// Every program of the suite, as built (programs.txt, written by the build), started as a user's
// shell starts it: with SIGPIPE at its default action.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process/Process.h"
#include "testsupport/TestEnv.h"

extern char** environ;

namespace {

std::vector<std::string> builtPrograms() {
    std::ifstream list(VORM_PROGRAM_LIST);
    std::vector<std::string> programs;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) programs.push_back(line);
    return programs;
}

// The field of a process's /proc status; empty once the process has been reaped.
std::string statusField(pid_t pid, const std::string& name) {
    std::istringstream status(vormtest::procText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

bool ignoresSigpipe(pid_t pid) {
    const std::string mask = statusField(pid, "SigIgn");
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
}

// This process's environment without a display: windowed programs start on Qt's offscreen
// platform, the web client ends at once.
std::vector<std::string> environmentWithoutDisplay() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            text.rfind("QT_QPA_PLATFORM=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

TEST(SuitePrograms, EachIgnoresSigpipeFromItsStart) {
    const std::vector<std::string> programs = builtPrograms();
    std::set<std::string> names;
    for (const auto& program : programs) names.insert(program.substr(program.rfind('/') + 1));
    for (const char* name : {"Kestrin", "Mirelo", "vorm-make-ddp", "VormRuntime", "VormNativeClient"})
        EXPECT_EQ(names.count(name), 1u) << name << " is not in " << VORM_PROGRAM_LIST;
    const vormtest::TempDir temp;
    vorm::platform::SpawnOptions options;
    options.workingFolder = temp.path().string();
    options.environment = environmentWithoutDisplay();
    options.reapedByCaller = true;
    for (const auto& program : programs) {
        // Without arguments: most say how to use them and end, the others wait for their input or
        // a signal. An ended program stays a zombie until reaped below, its status still readable.
        vorm::platform::ChildProcess child;
        ASSERT_TRUE(vorm::platform::spawnProgram(program, {program}, child, vorm::platform::ChildStreams::Pipes,
                                                 options))
            << program;
        vormtest::waitFor(
            [&] { return ignoresSigpipe(child.pid) || statusField(child.pid, "State").find('Z') != std::string::npos; });
        EXPECT_TRUE(ignoresSigpipe(child.pid)) << program << " does not ignore SIGPIPE";
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        for (const int fd : {child.input, child.output, child.error}) ::close(fd);
    }
}

// A benchmark program leaves the temp folder and home it is started with as they were: it runs
// in folders of its own (bench/BenchMain.h). One whose benchmark writes files there stands for all.
TEST(SuitePrograms, ABenchmarkLeavesItsTempFolderAndHomeAsTheyWere) {
#ifndef VORM_STREAM_BENCH
    GTEST_SKIP() << "the benchmarks are not built";
#else
    const vormtest::TempDir temp;
    const std::filesystem::path tmp = temp / "tmp", home = temp / "home";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(home);
    int status = -1;
    const std::string said = vormtest::commandOutput(
        "TMPDIR='" + tmp.string() + "' HOME='" + home.string() + "' '" + VORM_STREAM_BENCH +
            "' --benchmark_filter=BM_UnzipMinizip --benchmark_min_time=0.001 2>&1",
        status);
    EXPECT_EQ(status, 0) << said;
    std::string left;
    for (const auto& folder : {tmp, home})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
#endif
}

}  // namespace
