// The request tool's time limit: taken from its option, refused when it is not a number of seconds,
// and the end of the program it started when the limit runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace {

struct ToolRun {
    int exitCode;
    std::string output;  // standard output and error
};

ToolRun runTool(const std::string& arguments) {
    const std::string command = std::string("'") + VORM_SEND_REQUEST_PROGRAM + "' " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    run.output = vormtest::commandOutput(command, run.exitCode);
    return run;
}

// A program that reads its input to the end and never answers.
const std::string Silent = "/bin/sh -c 'cat >/dev/null'";
const std::string Request = "'{\"request\":\"GetVersions\",\"id\":1}'";

TEST(SendRequestTool, GivesUpAtTheTimeLimitOfItsOption) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runTool("--time-limit 1 " + Silent + " -- " + Request);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("vorm-send-request: no final response in time"), std::string::npos) << run.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// True while pid is a process running the command line sleep <seconds>.
bool sleeping(pid_t pid, const std::string& seconds) {
    const std::string cmdline = vormtest::procText("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline == std::string("sleep\0", 6) + seconds + '\0';
}

// A program that never answers is ended with the tool at its time limit, also when it stops
// writing or has closed its output: nothing it started is left running.
TEST(SendRequestTool, EndsTheProgramItStartedAtTheTimeLimit) {
    vormtest::TempDir dir;
    const std::string pidFile = (dir / "pid").string();
    const std::string seconds = "86399";  // a command line no other test runs
    const struct {
        const char* name;
        std::string program;
        const char* told;
    } cases[] = {
        {"keeps its output open", "sh -c 'echo $$ >" + pidFile + "; exec sleep " + seconds + "'",
         "no final response in time; ended /bin/sh"},
        {"closed its output", "sh -c 'echo $$ >" + pidFile + "; exec >&- 2>&-; exec sleep " + seconds + "'",
         "/bin/sh did not end in time; ended it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(pidFile.c_str());
        const ToolRun run = runTool("--time-limit 1 /bin/" + c.program + " -- " + Request);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.output.find(std::string("vorm-send-request: ") + c.told), std::string::npos) << run.output;
        pid_t pid = -1;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0) << "the program did not start";
        // The tool waits for the program before it ends: nothing to wait for here.
        const bool left = sleeping(pid, seconds);
        EXPECT_FALSE(left) << "pid " << pid << " outlived the tool";
        if (left) ::kill(pid, SIGKILL);
    }
}

// The exchange ends with the last final response and the program's end, also while a process the
// program left behind holds its output open.
TEST(SendRequestTool, EndsWithTheAnswerWhileALeftProcessHoldsTheProgramsOutput) {
    vormtest::TempDir dir;
    const std::string pidFile = (dir / "pid").string();
    const std::string seconds = "86398";  // a command line no other test runs
    const std::string program = std::string("/bin/sh -c 'sleep ") + seconds + " & echo $! >" + pidFile + "; exec \"$0\" -n' '" +
                                VORM_RUNTIME_PROGRAM + "'";
    const ToolRun run = runTool("--time-limit 120 " + program + " -- '{\"request\":\"GetLogLevels\",\"id\":1}'");
    pid_t left = -1;
    std::ifstream(pidFile) >> left;
    if (left > 0 && sleeping(left, seconds)) ::kill(left, SIGKILL);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(R"("id":1,"response":"GetLogLevels","type":"Success")"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("in time"), std::string::npos) << run.output;
}

TEST(SendRequestTool, RefusesATimeLimitThatIsNotSeconds) {
    for (const char* limit : {"0", "-5", "abc", "12s", "''", "86401", "99999999999999999999"}) {
        const ToolRun run = runTool(std::string("--time-limit ") + limit + " " + Silent + " -- " + Request);
        EXPECT_EQ(run.exitCode, 2) << limit;
        EXPECT_NE(run.output.find("--time-limit takes a number of seconds"), std::string::npos) << limit << run.output;
        EXPECT_NE(run.output.find("Usage: vorm-send-request [--time-limit SECONDS]"), std::string::npos) << run.output;
    }
    const ToolRun missing = runTool("--time-limit");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.output.find("Usage:"), std::string::npos) << missing.output;
}

}  // namespace
