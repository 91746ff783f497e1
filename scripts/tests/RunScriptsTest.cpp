// The demo scripts' start: each sets the machine up (scripts/setup.sh) before it builds, unless
// VORM_NO_BUILD=1, and a program missing from the build folder is named with the command that
// builds it. The package tools and CMake are stand-ins on PATH that log their calls, so nothing
// is installed or built. Their end: the clean-up of the work folder finishes whatever signal
// comes while it runs, on a build folder of stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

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

// A build folder of stand-ins for the demo scripts, started as a terminal starts a command.
class StandInBuild : public ::testing::Test {
protected:
    void program(const std::string& file, const std::string& text) {
        const fs::path path = build_ / file;
        fs::create_directories(path.parent_path());
        vormtest::writeFile(path, text);
        ::chmod(path.c_str(), 0755);
    }
    // Starts the script in a process group of its own, in folder (else the temp folder), with the
    // environment variables given after the stand-ins' own. Output goes to output.txt.
    // A script named with a "/" is started by that path.
    pid_t start(const std::string& script, const std::vector<std::string>& environment = {},
                const fs::path& folder = {}) {
        const std::string path =
            script.find('/') != std::string::npos ? script : std::string(VORM_SOURCE_DIR) + "/scripts/" + script;
        std::vector<std::string> env{"PATH=" + (temp_ / "tools").string() + ":/usr/bin:/bin",
                                     "VORM_BUILD_DIR=" + build_.string(), "VORM_NO_BUILD=1",
                                     "TMPDIR=" + (temp_ / "tmp").string(),
                                     "VORM_PORT_CLAIMS=" + (temp_ / "claims").string(), "HOME=" + temp_.path().string(),
                                     "VORM_TEST_RUN=" + temp_.path().string()};
        for (const std::string& variable : environment) {
            const std::string name = variable.substr(0, variable.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(variable);
        }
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
        const std::string where = (folder.empty() ? temp_.path() : folder).string();
        posix_spawn_file_actions_addchdir_np(&files, where.c_str());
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
    // The exit status of the script, -1 when it was ended by a signal or did not end in time.
    int finish(pid_t pid) {
        int status = 0;
        if (!vormtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const { return vormtest::readFile(temp_ / "output.txt"); }
    // What a run left: files in its temp folder and the port claims' folder, and processes that
    // carry its mark in their environment (zombies carry none). A process that the signal ends
    // may still be on its way out when the script has ended: it is given the time to go.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> left;
        vormtest::waitFor([&] {
            left = leftoversNow();
            return left.empty();
        });
        return left;
    }
    std::vector<std::string> leftoversNow() const {
        std::vector<std::string> left;
        for (const char* folder : {"tmp", "claims"})
            if (fs::exists(temp_ / folder))
                for (const auto& entry : fs::directory_iterator(temp_ / folder)) left.push_back(entry.path().string());
        for (const pid_t pid : runProcesses())
            left.push_back("process " + std::to_string(pid) + " " +
                           vormtest::procText("/proc/" + std::to_string(pid) + "/comm"));
        return left;
    }
    // The processes that carry the run's mark, those whose name begins with name if one is given.
    std::vector<pid_t> runProcesses(const std::string& name = "") const {
        std::vector<pid_t> found;
        const std::string mark = "VORM_TEST_RUN=" + temp_.path().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (vormtest::procText(entry.path() / "comm").rfind(name, 0) != 0) continue;
            std::istringstream environment(vormtest::procText(entry.path() / "environ"));
            for (std::string variable; std::getline(environment, variable, '\0');)
                if (variable == mark) found.push_back(std::stoi(pid));
        }
        return found;
    }
    void clearLeftovers() {
        for (const char* folder : {"tmp", "claims"})
            if (fs::exists(temp_ / folder))
                for (const auto& entry : fs::directory_iterator(temp_ / folder)) fs::remove_all(entry.path());
    }

    vormtest::TempDir temp_;
    fs::path build_ = temp_ / "build";
};

// The script's programs exist, vorm-make-ddp writes a container, and the program the script runs
// last (passed as "last") leaves behind, in the work folder, a process of the work folder's copy
// of ZORV_EMB (a copy of sleep here) that ignores the signals of the test; the script's clean-up
// waits for it. That process's id goes to serverPid. The clean-up's first wait (a "sleep" on
// PATH) lasts until the test lets it go on.
class DemoEnd : public StandInBuild {
protected:
    void SetUp() override {
        for (const char* file : {"simulators/SimPDU/libSimPDU.so", "pduapi/libzorvEmbPDU.so",
                                 "RuntimeLibrary/VormRuntime", "NativeClient/VormNativeClient",
                                 "NativeClient/vorm-nc-screenshot"})
            program(file, "");
        fs::create_directories(build_ / "simulators/ZorvEmbServer");
        fs::copy_file("/bin/sleep", build_ / "simulators/ZorvEmbServer/ZORV_EMB");
        program("RuntimeLibrary/vorm-make-ddp", "#!/bin/sh\necho container >\"$1\"\n");
        const std::string leaveServer = "#!/bin/sh\n( trap '' INT TERM HUP; exec \"$TMPDIR/ZORV_EMB\" 86397 ) "
                                        "</dev/null >/dev/null 2>&1 &\necho $! >'" +
                                        serverPid_.string() + "'\n";
        for (const char* last : {"RuntimeLibrary/vorm-send-request", "testapp/Kestrin"}) program(last, leaveServer);
        program("../tools/xvfb-run", leaveServer);
        program("../tools/sleep", "#!/bin/sh\nif mkdir '" + (temp_ / "slept").string() + "' 2>/dev/null; then read -r _ <'" +
                                      release_.string() + "'; fi\nexec /bin/sleep \"$@\"\n");
        ASSERT_EQ(::mkfifo(release_.c_str(), 0600), 0);
        fs::create_directories(temp_ / "tmp");
    }
    void TearDown() override {
        endServer();
        letTheWaitGoOn();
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
    // Ends the held wait: its reader sees the end of the pipe. False when no wait is held.
    bool letTheWaitGoOn() {
        const int fd = ::open(release_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    fs::path serverPid_ = temp_ / "server.pid";
    fs::path release_ = temp_ / "release";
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
        fs::remove(temp_ / "slept");
        const pid_t pid = start(c.script);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        const bool waiting = vormtest::waitFor([&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || sleepingChild(pid);
        });
        EXPECT_TRUE(waiting && !ended) << "the clean-up's wait was not seen\n" << output();
        if (!ended) {
            ::kill(c.group ? -pid : pid, c.signal);
            endServer();  // the clean-up goes on once the server is gone
            EXPECT_TRUE(vormtest::waitFor([&] { return letTheWaitGoOn(); }));
            EXPECT_TRUE(vormtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp_ / "tmp")) left.push_back(entry.path().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << output();
        for (const std::string& folder : left) fs::remove_all(folder);
    }
}

// Stand-ins that run through: the runtime's client, Kestrin and the web client each take a
// moment; the web client writes the page's result into its log and the screenshot tool writes
// its file (or fails as told) and prints the caption. Xvfb is real, under an xvfb-run built as
// the system's (Xvfb in the background of a shell script that ends it only when the command
// returns), which lets Xvfb choose a free display itself: many tests start one at once.
class DemoRun : public StandInBuild {
protected:
    void SetUp() override {
        for (const char* file : {"simulators/SimPDU/libSimPDU.so", "pduapi/libzorvEmbPDU.so",
                                 "RuntimeLibrary/VormRuntime", "simulators/ZorvEmbServer/ZORV_EMB"})
            program(file, "");
        program("RuntimeLibrary/vorm-make-ddp", "#!/bin/sh\necho container >\"$1\"\n");
        for (const char* last : {"RuntimeLibrary/vorm-send-request", "testapp/Kestrin"})
            program(last, "#!/bin/sh\nsleep 0.2\n");
        program("NativeClient/VormNativeClient",
                "#!/bin/sh\nlog=$TMPDIR/Harlund/Vorm/NativeClient/browser.log\nmkdir -p \"${log%/*}\"\n"
                "echo 'NativeClient::OnConsoleMessage:demo: done: VIN 1: workshop.html:1' >>\"$log\"\nsleep 0.2\n");
        screenshotTool(0);
        program("../tools/xvfb-run", "#!/bin/sh\n"
                                     "while [ \"$1\" != bash ]; do shift; done\n"
                                     "mkfifo \"$TMPDIR/displayfd\"\n"
                                     "Xvfb -displayfd 3 -nolisten tcp 3>\"$TMPDIR/displayfd\" >/dev/null 2>&1 &\n"
                                     "xvfb=$!\n"
                                     "read -r display <\"$TMPDIR/displayfd\"\n"
                                     "DISPLAY=:$display \"$@\"\n"
                                     "status=$?\n"
                                     "kill \"$xvfb\"\n"
                                     "exit \"$status\"\n");
        fs::create_directories(temp_ / "tmp");
    }
    // The stand-in screenshot tool: once the page's result is there, writes its file and exits 0,
    // or says why not and exits status.
    void screenshotTool(int status) {
        const std::string result = "#!/bin/sh\nwhile ! grep -qs 'demo: done' \"$TMPDIR/Harlund/Vorm/NativeClient/browser.log\"; "
                                   "do sleep 0.05; done\n";
        program("NativeClient/vorm-nc-screenshot",
                result + (status == 0 ? "echo picture >\"$1\"\necho 'Workshop demo: done'\n"
                                      : "echo 'Workshop demo: done'\necho \"vorm-nc-screenshot: cannot write $1: "
                                        "Permission denied\" >&2\nexit " +
                                            std::to_string(status) + "\n"));
    }
};

// Paths in the environment are read from the folder the script was started in, not from the work
// folder it changes to: a relative build folder, screenshot, claims folder and temp folder.
TEST_F(DemoRun, RelativePathsMeanWhatTheyMeanWhereTheScriptStarted) {
    const fs::path folder = temp_ / "user";
    fs::create_directories(folder / "tmp");
    fs::rename(build_, folder / "build");
    build_ = folder / "build";
    for (const char* script : Scripts) {
        SCOPED_TRACE(script);
        fs::remove(folder / "shot.png");
        const pid_t pid = start(script,
                                {"VORM_BUILD_DIR=build", "VORM_SCREENSHOT=shot.png", "VORM_PORT_CLAIMS=claims",
                                 "TMPDIR=tmp"},
                                folder);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(finish(pid), 0) << output();
        if (std::string(script) == "run.sh") {
            EXPECT_EQ(vormtest::readFile(folder / "shot.png"), "picture\n");
            EXPECT_NE(output().find("Screenshot: " + (folder / "shot.png").string() + "\n"), std::string::npos)
                << output();
        }
        EXPECT_TRUE(fs::is_empty(folder / "tmp"));
        EXPECT_TRUE(!fs::exists(folder / "claims") || fs::is_empty(folder / "claims"));
    }
}

// "Screenshot:" names a file only when the tool wrote it; otherwise the tool's reason stands and
// the script fails.
TEST_F(DemoRun, AScreenshotIsNamedOnlyWhenTheToolWroteIt) {
    const fs::path shot = temp_ / "shot.png";
    for (const int status : {0, 1, 2}) {
        SCOPED_TRACE(status);
        fs::remove(shot);
        screenshotTool(status);
        const pid_t pid = start("run.sh", {"VORM_SCREENSHOT=" + shot.string()});
        ASSERT_GT(pid, 0);
        const int exitCode = finish(pid);
        const std::string said = output();
        EXPECT_EQ(said.find("Screenshot: ") != std::string::npos, status == 0) << said;
        EXPECT_EQ(exitCode == 0, status == 0) << said;
        if (status != 0) {
            EXPECT_NE(said.find("cannot write " + shot.string() + ": Permission denied"), std::string::npos) << said;
            EXPECT_NE(said.find("run.sh: no screenshot of the result was written to " + shot.string()), std::string::npos)
                << said;
        }
    }
}

// A closed terminal (SIGHUP), Ctrl-C (SIGINT) or a kill (SIGTERM) to the script's process group
// at any moment of its run leaves no file and no process of the run. The moments are spread over
// the length of one whole run, each at a random point of its slot.
TEST_F(DemoRun, NoSignalAtAnyMomentLeavesAFileOrAProcess) {
    const int signals[] = {SIGHUP, SIGINT, SIGTERM};
    constexpr int moments = 9;
    std::srand(static_cast<unsigned>(::getpid()));
    for (const char* script : Scripts) {
        SCOPED_TRACE(script);
        const std::vector<std::string> headless{"VORM_SCREENSHOT=" + (temp_ / "shot.png").string()};
        const auto begun = std::chrono::steady_clock::now();
        const pid_t whole = start(script, headless);
        ASSERT_GT(whole, 0);
        ASSERT_EQ(finish(whole), 0) << output();
        const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        for (int moment = 0; moment < moments; ++moment) {
            const auto slot = length / moments;
            const auto at = slot * moment + slot * (std::rand() % 1000) / 1000;
            const int signal = signals[moment % 3];
            SCOPED_TRACE(std::string(::strsignal(signal)) + " after " + std::to_string(at.count()) + " us");
            const pid_t pid = start(script, headless);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(at);  // the moment itself, not a wait for anything
            ::kill(-pid, signal);
            finish(pid);
            EXPECT_EQ(leftovers(), std::vector<std::string>{}) << output();
            clearLeftovers();
        }
    }
}

// A page that goes red because the runtime ended in the middle of the sequence (exit code 3):
// the runtime's reason shows on the terminal, and the file at VORM_SCREENSHOT is this run's red
// screenshot, named as the failure's, or none; an older file there does not stay.
TEST_F(DemoRun, AFailedDemoSaysWhyAndLeavesNoOlderScreenshot) {
    program("RuntimeLibrary/VormRuntime", "#!/bin/sh\nexit 3\n");
    // The client runs the program its manifest names, as the page's first request would, and
    // logs the page's failure once it has ended.
    program("NativeClient/VormNativeClient", R"sh(#!/bin/sh
log=$TMPDIR/Harlund/Vorm/NativeClient/browser.log
mkdir -p "${log%/*}"
"$(sed -n 's/.*"path": "\([^"]*\)".*/\1/p' "${0%/*}/Runtime.json")" develop </dev/null
for step in 'the runtime ended' 'failed: The extension ended'; do
  echo "NativeClient::OnConsoleMessage:demo: $step: workshop.html:1" >>"$log"
done
sleep 0.2
)sh");
    const fs::path shot = temp_ / "shot.png";
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "red screenshot written" : "no screenshot");
        vormtest::writeFile(shot, "an older green picture\n");
        program("NativeClient/vorm-nc-screenshot",
                "#!/bin/sh\nwhile ! grep -qs 'demo: failed' \"$TMPDIR/Harlund/Vorm/NativeClient/browser.log\"; "
                "do sleep 0.05; done\n" +
                    std::string(written ? "echo red >\"$1\"\necho 'Workshop demo: failed'\n"
                                        : "echo 'vorm-nc-screenshot: no picture' >&2\nexit 1\n"));
        const pid_t pid = start("run.sh", {"VORM_SCREENSHOT=" + shot.string()});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(finish(pid), 1) << output();
        const std::string said = output();
        EXPECT_NE(said.find("run.sh: the demo failed: " + (build_ / "RuntimeLibrary/VormRuntime").string() +
                            " ended without a final response: exit code 3\n"),
                  std::string::npos)
            << said;
        if (written) {
            EXPECT_EQ(vormtest::readFile(shot), "red\n");
            EXPECT_NE(said.find("Screenshot of the failure: " + shot.string() + "\n"), std::string::npos) << said;
        } else {
            EXPECT_FALSE(fs::exists(shot)) << said;
        }
        EXPECT_EQ(said.find("Screenshot: "), std::string::npos) << said;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A script started through a symbolic link to it or to the scripts folder finds its checkout,
// from a folder whose path holds a blank; the headless demo gets its display from the system's
// xvfb-run under a TMPDIR whose path holds one too (relative here), and leaves nothing of it.
TEST_F(DemoRun, LinksAndBlanksInThePathsFindTheCheckoutAndADisplay) {
    fs::remove(temp_ / "tools/xvfb-run");
    // The client and the screenshot tool need the display: Xvfb's socket and the authority file
    // with its cookie, whose path goes to authorities.txt.
    const std::string display = "[ -S \"/tmp/.X11-unix/X${DISPLAY#:}\" ] && [ -s \"$XAUTHORITY\" ] || "
                                "{ echo \"$0: cannot open the display $DISPLAY\" >&2; exit 1; }\n";
    program("NativeClient/VormNativeClient",
            "#!/bin/sh\n" + display + "echo \"$XAUTHORITY\" >>'" + (temp_ / "authorities.txt").string() +
                "'\nlog=$TMPDIR/Harlund/Vorm/NativeClient/browser.log\nmkdir -p \"${log%/*}\"\n"
                "echo 'NativeClient::OnConsoleMessage:demo: done: VIN 1: workshop.html:1' >>\"$log\"\nsleep 0.2\n");
    program("NativeClient/vorm-nc-screenshot",
            "#!/bin/sh\n" + display +
                "while ! grep -qs 'demo: done' \"$TMPDIR/Harlund/Vorm/NativeClient/browser.log\"; do sleep 0.05; done\n"
                "echo picture >\"$1\"\necho 'Workshop demo: done'\n");
    const fs::path folder = temp_ / "a b", scripts = fs::path(VORM_SOURCE_DIR) / "scripts";
    fs::create_directories(folder / "bin");
    fs::create_directory_symlink(scripts, folder / "my scripts");
    for (const char* script : Scripts) {
        fs::create_symlink(scripts / script, folder / "bin" / (std::string("vorm-") + script));
        for (const fs::path& path : {scripts / script, folder / "bin" / (std::string("vorm-") + script),
                                     folder / "my scripts" / script}) {
            SCOPED_TRACE(path.string());
            fs::create_directories(folder / "tmp dir");
            const pid_t pid = start(path.string(), {"TMPDIR=tmp dir", "VORM_SCREENSHOT=shot.png"}, folder);
            ASSERT_GT(pid, 0);
            EXPECT_EQ(finish(pid), 0) << output();
            EXPECT_EQ(output().find("No such file"), std::string::npos) << output();
            EXPECT_TRUE(fs::is_empty(folder / "tmp dir"));
            if (std::string(script) == "run.sh") {
                EXPECT_EQ(fs::exists(folder / "shot.png") ? vormtest::readFile(folder / "shot.png") : "", "picture\n")
                    << output();
                std::string authority;
                std::ifstream(temp_ / "authorities.txt") >> authority;
                // xvfb-run's own folder, and the folder it was given
                EXPECT_FALSE(authority.empty() || fs::exists(fs::path(authority).parent_path().parent_path()))
                    << authority;
                fs::remove(temp_ / "authorities.txt");
                fs::remove(folder / "shot.png");
            }
        }
    }
}

// The real build with a display: an Xvfb of the test's own, the real web client and Kestrin,
// their windows seen and closed through the X server.
class DemoWithADisplay : public StandInBuild {
protected:
    void SetUp() override {
        // Xvfb chooses a free display itself and names it on the pipe.
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, fds[1], 3);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = ::posix_spawnp(&xvfb_, "Xvfb", &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(fds[1]);
        std::string number = failed == 0 ? vormtest::readToEnd(fds[0]) : "";
        ::close(fds[0]);
        number.erase(number.find_last_not_of("\n") + 1);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        x_ = std::make_unique<vormtest::XProbe>();
        fs::create_directories(temp_ / "tmp");
        environment_ = {"DISPLAY=:" + number, "VORM_BUILD_DIR=" VORM_BUILD_TREE, "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
        // A sanitizer build's programs take the test's own settings.
        for (const char* name : {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) environment_.push_back(std::string(name) + "=" + value);
    }
    void TearDown() override {
        for (const pid_t pid : runProcesses()) ::kill(pid, SIGKILL);
        x_.reset();
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }

    // The window with the caption, once shown; none once the script has ended (it stays unreaped).
    std::optional<vormtest::WindowInfo> windowOf(pid_t script, const std::string& caption) {
        std::optional<vormtest::WindowInfo> window;
        vormtest::waitFor(
            [&] {
                siginfo_t info{};
                if (::waitid(P_PID, script, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == script)
                    return true;
                window = x_->waitForWindow(caption, std::chrono::milliseconds(200));
                return window.has_value();
            },
            std::chrono::seconds(180));
        return window;
    }

    pid_t xvfb_ = -1;
    std::unique_ptr<vormtest::XProbe> x_;
    std::vector<std::string> environment_;
};

// The window closed after "done": when the script ends, every process it started has ended (the
// web engine's processes and the runtime as well), though the runtime, which ends by itself once
// the page has gone, is slow to go (held stopped here, as a busy machine holds it), and the work
// folder is gone.
TEST_F(DemoWithADisplay, ClosingTheWindowEndsEveryProcessBeforeTheFolderGoes) {
    const pid_t pid = start("run.sh", environment_);
    ASSERT_GT(pid, 0);
    const auto window = windowOf(pid, "Workshop demo: done");
    ASSERT_TRUE(window) << output();
    const std::vector<pid_t> held = runProcesses("VormRuntime");
    ASSERT_FALSE(held.empty());
    for (const pid_t process : held) ::kill(process, SIGSTOP);
    x_->requestClose(window->id);
    EXPECT_EQ(finish(pid), 0) << output();
    EXPECT_EQ(leftoversNow(), std::vector<std::string>{}) << output();
    EXPECT_NE(output().find("  done: VIN "), std::string::npos) << output();
}

// A kill of the script's process, or SIGPIPE to its group, while the window is open ends the
// script through its clean-up at once, with the window's program and all it started.
TEST_F(DemoWithADisplay, ASignalEndsTheScriptWhileItsWindowIsOpen) {
    const struct {
        const char* script;
        const char* window;
        int signal;
        bool group;
    } cases[] = {
        {"run.sh", "Workshop demo: done", SIGPIPE, true},
        {"run-kestrin.sh", "Harlund D-PDU Test Application", SIGTERM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + ::strsignal(c.signal));
        const pid_t pid = start(c.script, environment_);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(windowOf(pid, c.window)) << output();
        ::kill(c.group ? -pid : pid, c.signal);
        EXPECT_EQ(finish(pid), 128 + c.signal) << output();
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << output();
        for (const pid_t process : runProcesses()) ::kill(process, SIGKILL);
        clearLeftovers();
    }
}

// The sanitizer passes of scripts/test.sh in a checkout whose path holds a space: the programs
// they run (a sanitized stand-in for every test here, started by a stand-in ctest) take their
// options, the suppression file's path included.
TEST(TestScript, SanitizerOptionsHoldACheckoutPathWithASpace) {
    vormtest::TempDir temp;
    const fs::path checkout = temp / "a b" / "vorm";
    for (const char* file : {"scripts/test.sh", "scripts/setup.sh", "scripts/build.sh", "cmake/lsan.supp"}) {
        fs::create_directories((checkout / file).parent_path());
        fs::copy_file(fs::path(VORM_SOURCE_DIR) / file, checkout / file);
    }
    const fs::path tools = temp / "tools", probe = temp / "probe";
    vormtest::writeFile(temp / "probe.c", "int main(void) { return 0; }\n");
    int exitCode = -1;
    const std::string built = vormtest::commandOutput(
        "g++ -x c -fsanitize=address,undefined -o '" + probe.string() + "' '" + (temp / "probe.c").string() + "' 2>&1",
        exitCode);
    ASSERT_EQ(exitCode, 0) << built;
    const std::pair<const char*, std::string> standIns[] = {
        {"dpkg-query", "shift 2; for p; do echo \"$p install ok installed\"; done"},
        {"cmake", "while [ $# -gt 0 ]; do [ \"$1\" = -B ] && mkdir -p \"$2\"; shift; done; exit 0"},
        {"ctest", "exec '" + probe.string() + "'"},
    };
    for (const auto& [name, body] : standIns) {
        vormtest::writeFile(tools / name, "#!/bin/sh\n" + body + "\n");
        ::chmod((tools / name).c_str(), 0755);
    }
    for (const char* pass : {"--sanitize", "--fuzz"}) {
        SCOPED_TRACE(pass);
        const std::string said = vormtest::commandOutput(
            "cd '" + temp.path().string() + "' && env -u ASAN_OPTIONS -u UBSAN_OPTIONS -u LSAN_OPTIONS PATH='" +
                tools.string() + "':\"$PATH\" bash '" + (checkout / "scripts/test.sh").string() + "' " + pass + " 2>&1",
            exitCode);
        EXPECT_EQ(exitCode, 0) << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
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
