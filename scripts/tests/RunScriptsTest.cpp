// The demo scripts' start: each sets the machine up (scripts/setup.sh) before it builds, unless
// VORM_NO_BUILD=1, and a program missing from the build folder is named with the command that
// builds it. The package tools and CMake are stand-ins on PATH that log their calls, so nothing
// is installed or built.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

const char* const Scripts[] = {"run.sh", "run-runtime.sh", "run-kestrin.sh"};

struct ScriptRun {
    int exitCode = -1;
    std::string output;  // standard output and error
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
    ScriptRun run(const std::string& environment) {
        const std::string command = "env PATH='" + tools_.string() + "':\"$PATH\" VORM_BUILD_DIR='" + build_.string() +
                                    "' " + environment + " bash '" + VORM_SOURCE_DIR + "/scripts/" + GetParam() +
                                    "' </dev/null 2>&1";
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

INSTANTIATE_TEST_SUITE_P(EachScript, RunScripts, ::testing::ValuesIn(Scripts),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(name.find(".sh"));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
