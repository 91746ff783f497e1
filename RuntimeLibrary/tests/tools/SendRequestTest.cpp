// The request tool's time limit: taken from its option, refused when it is not a number of seconds.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "testsupport/TestEnv.h"

namespace {

struct ToolRun {
    int exitCode;
    std::string output;  // standard output and error
};

ToolRun runTool(const std::string& arguments) {
    const std::string command = std::string("'") + VORM_SEND_REQUEST_PROGRAM + "' " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
