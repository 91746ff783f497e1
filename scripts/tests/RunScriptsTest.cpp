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

INSTANTIATE_TEST_SUITE_P(EachScript, RunScripts, ::testing::ValuesIn(Scripts),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(name.find(".sh"));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
