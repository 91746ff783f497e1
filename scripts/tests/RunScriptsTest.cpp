// The demo scripts' start: each sets the machine up (scripts/setup.sh) before it builds, unless
// VORM_NO_BUILD=1, and a program missing from the build folder is named with the command that
// builds it. The package tools and CMake are stand-ins on PATH that log their calls, so nothing
// is installed or built. Their end: the clean-up of the work folder finishes whatever signal
// comes while it runs, on a build folder of stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/TestEnv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const Scripts[] = {"run.sh", "run-runtime.sh", "run-kestrin.sh"};

struct ScriptRun {
    int exitCode = -1;
    std::string output;  // what run() was asked to capture
};

class RunScripts : public ::testing::TestWithParam<const char*> {
protected:
    // A stand-in command on PATH: logs its name to calls.txt, then runs body.
    void standIn(const std::string& name, const std::string& body) {
        const fs::path file = tools_ / name;
        vormtest::writeFile(file, "#!/bin/sh\necho " + name + " >>'" + calls_.string() + "'\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }
    void packagesInstalled(bool installed) {
        // Asked for every package at once: "-W -f=<format> <package>...".
        standIn("dpkg-query", installed ? "shift 2; for p; do echo \"$p install ok installed\"; done" : "exit 1");
        standIn("apt-get", "exit 100");
        standIn("sudo", "exec \"$@\"");
        standIn("cmake", "echo 'cmake stand-in: no build here' >&2; exit 1");
    }
    // The script's standard output and error, or with outputs "2>&1 >/dev/null" its standard error.
    ScriptRun run(const std::string& environment, const std::string& outputs = "2>&1") {
        const std::string command = "env PATH='" + tools_.string() + "':\"$PATH\" VORM_BUILD_DIR='" + build_.string() +
                                    "' " + environment + " bash '" + VORM_SOURCE_DIR + "/scripts/" + GetParam() +
                                    "' </dev/null " + outputs;
        ScriptRun result;
        result.output = vormtest::commandOutput(command, result.exitCode);
        return result;
    }
    std::string calls() const { return fs::exists(calls_) ? vormtest::readFile(calls_) : ""; }

    vormtest::TempDir temp_;
    fs::path tools_ = [this] {
        fs::create_directories(temp_ / "tools");
        return temp_ / "tools";
    }();
    fs::path build_ = temp_ / "build";
    fs::path calls_ = temp_ / "calls.txt";
};

TEST_P(RunScripts, SetUpRunsBeforeTheBuildAndAFailedSetUpStopsTheScript) {
    packagesInstalled(true);
    ScriptRun result = run("");
    EXPECT_NE(result.exitCode, 0) << result.output;
    // Every package checked, none installed, then the build (which fails here).
    const std::string log = calls();
    ASSERT_NE(log.find("dpkg-query\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("apt-get"), std::string::npos) << log;
    EXPECT_LT(log.rfind("dpkg-query\n"), log.find("cmake\n")) << log;
    EXPECT_NE(result.output.find("the build failed"), std::string::npos) << result.output;

    fs::remove(calls_);
    packagesInstalled(false);
    result = run("");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(calls().find("apt-get\n"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("cmake"), std::string::npos) << calls();
    EXPECT_NE(result.output.find("the set-up (scripts/setup.sh) failed"), std::string::npos) << result.output;
}

TEST_P(RunScripts, WithoutBuildingNothingIsSetUpAndAMissingProgramIsNamedWithHowToBuildIt) {
    packagesInstalled(true);
    fs::create_directories(build_);
    const ScriptRun result = run("VORM_NO_BUILD=1");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(calls(), "");
    EXPECT_NE(result.output.find("was not built; build it with: VORM_BUILD_DIR=" + build_.string() + " " +
                                 VORM_SOURCE_DIR + "/scripts/build.sh"),
              std::string::npos)
        << result.output;
}

// The build is announced with its folder; ninja's progress lines show on standard error while it
// runs (one at each tenth when that is no terminal, whatever NINJA_STATUS the caller has); a
// failed build's last lines follow, a build that succeeded is said to have ended.
TEST_P(RunScripts, TheBuildSaysWhereItBuildsAndShowsItsProgress) {
    packagesInstalled(true);
    const std::string script = std::string(GetParam()) + ": ";
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing build" : "build");
        // Configuring succeeds; the build prints 60 steps as ninja does, then a last word.
        standIn("cmake",
                std::string("[ \"$1\" = --build ] || exit 0\n"
                            "i=1; while [ $i -le 60 ]; do\n"
                            "  echo \"${NINJA_STATUS}Building CXX object step$i.o\" | sed \"s|%f|$i|; s|%t|60|\"\n"
                            "  i=$((i + 1))\n"
                            "done\n"
                            "echo 'compiler: the last word'\n"
                            "exit ") +
                    (fails ? "1" : "0"));
        const ScriptRun result = run("NINJA_STATUS='%p '", "2>&1 >/dev/null");
        const std::string& said = result.output;
        EXPECT_NE(result.exitCode, 0);
        const std::size_t building =
            said.find(script + "building the suite in " + build_.string() + " (scripts/build.sh)\n");
        ASSERT_NE(building, std::string::npos) << said;
        std::size_t at = building;
        for (int step = 6; step <= 60; step += 6) {
            const std::size_t next = said.find(
                "[" + std::to_string(step) + "/60] Building CXX object step" + std::to_string(step) + ".o\n", at);
            ASSERT_NE(next, std::string::npos) << step << "\n" << said;
            at = next;
        }
        EXPECT_EQ(said.find("[5/60]"), std::string::npos) << "a line at each tenth only\n" << said;
        if (fails) {
            const std::size_t failed = said.find(script + "the build failed; its last lines:\n", at);
            ASSERT_NE(failed, std::string::npos) << said;
            EXPECT_NE(said.find("[60/60] Building CXX object step60.o\ncompiler: the last word\n", failed),
                      std::string::npos)
                << said;
        } else {
            EXPECT_NE(said.find(script + "built " + build_.string() + "\n", at), std::string::npos) << said;
            EXPECT_NE(said.find("was not built"), std::string::npos) << said;
        }
    }
}

// A build folder of stand-ins: the script's programs exist, vorm-make-ddp writes a container, and
// the program the script runs last (passed as "last") leaves behind, in the work folder, a
// process of the work folder's copy of ZORV_EMB (a copy of sleep here) that ignores the signals of
// the test; the script's clean-up waits for it. That process's id goes to serverPid.
class DemoEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"simulators/SimPDU/libSimPDU.so", "pduapi/libzorvEmbPDU.so",
                                 "RuntimeLibrary/VormRuntime", "NativeClient/VormNativeClient",
                                 "NativeClient/vorm-nc-screenshot"})
            program(file, "");
        fs::create_directories(build_ / "simulators/ZorvEmbServer");
        fs::copy_file("/bin/sleep", build_ / "simulators/ZorvEmbServer/ZORV_EMB");
        program("RuntimeLibrary/vorm-make-ddp", "#!/bin/sh\necho container >\"$1\"\n");
        const std::string leaveServer = "#!/bin/sh\n( trap '' INT TERM HUP; exec \"$PWD/ZORV_EMB\" 86397 ) "
                                        "</dev/null >/dev/null 2>&1 &\necho $! >'" +
                                        serverPid_.string() + "'\n";
        for (const char* last : {"RuntimeLibrary/vorm-send-request", "testapp/Kestrin"}) program(last, leaveServer);
        program("../tools/xvfb-run", leaveServer);
        fs::create_directories(temp_ / "tmp");
    }
    void TearDown() override { endServer(); }

    void program(const std::string& file, const std::string& text) {
        const fs::path path = build_ / file;
        fs::create_directories(path.parent_path());
        vormtest::writeFile(path, text);
        ::chmod(path.c_str(), 0755);
    }
    // Starts the script in a process group of its own, as a terminal starts a command.
    pid_t start(const std::string& script) {
        const std::string path = std::string(VORM_SOURCE_DIR) + "/scripts/" + script;
        std::vector<std::string> env{"PATH=" + (temp_ / "tools").string() + ":/usr/bin:/bin",
                                     "VORM_BUILD_DIR=" + build_.string(), "VORM_NO_BUILD=1",
                                     "TMPDIR=" + (temp_ / "tmp").string(),
                                     "VORM_PORT_CLAIMS=" + (temp_ / "claims").string(), "HOME=" + temp_.path().string()};
        std::vector<std::string> args{"/bin/bash", path};
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string output = (temp_ / "output.txt").string();
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        return failed == 0 ? pid : -1;
    }
    // True while the shell pid waits in a child "sleep" (the clean-up's wait for ZORV_EMB).
    static bool sleepingChild(pid_t pid) {
        const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        std::istringstream children(vormtest::procText(task));
        for (pid_t child = 0; children >> child;)
            if (vormtest::procText("/proc/" + std::to_string(child) + "/comm") == "sleep\n") return true;
        return false;
    }
    void endServer() {
        pid_t pid = -1;
        std::ifstream(serverPid_) >> pid;
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) fs::remove(serverPid_);
    }

    vormtest::TempDir temp_;
    fs::path build_ = temp_ / "build";
    fs::path serverPid_ = temp_ / "server.pid";
};

// A signal that comes while the clean-up waits for the local server (Ctrl-C in the last second,
// a terminal that closes) leaves no work folder behind: the registry file with its cipher keys
// goes with it.
TEST_F(DemoEnd, TheCleanUpFinishesWhateverSignalComesWhileItRuns) {
    const struct {
        const char* script;
        int signal;
        bool group;  // to the whole process group, as Ctrl-C sends it
    } cases[] = {
        {"run-runtime.sh", SIGINT, true}, {"run-runtime.sh", SIGTERM, false}, {"run-runtime.sh", SIGHUP, false},
        {"run.sh", SIGINT, true},         {"run-kestrin.sh", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + ::strsignal(c.signal));
        const pid_t pid = start(c.script);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        const bool waiting = vormtest::waitFor([&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || sleepingChild(pid);
        });
        EXPECT_TRUE(waiting && !ended) << "the clean-up's wait was not seen\n" << vormtest::readFile(temp_ / "output.txt");
        if (!ended) {
            ::kill(c.group ? -pid : pid, c.signal);
            endServer();  // the clean-up goes on once the server is gone
            EXPECT_TRUE(vormtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp_ / "tmp")) left.push_back(entry.path().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << vormtest::readFile(temp_ / "output.txt");
        for (const std::string& folder : left) fs::remove_all(folder);
    }
}

INSTANTIATE_TEST_SUITE_P(EachScript, RunScripts, ::testing::ValuesIn(Scripts),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(name.find(".sh"));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
