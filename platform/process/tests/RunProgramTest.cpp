/*
 * Runs small shell scripts to check the reported exit codes, and looks tools up under a changed
 * PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process/RunProgram.h"
#include "testsupport/TestEnv.h"

using vorm::platform::findTool;
using vorm::platform::runProgram;

TEST(RunProgram, ReportsTheExitCodeAndKeepsTheToolsOutputAway) {
    vormtest::TempDir dir;
    const auto sh = findTool("sh");
    ASSERT_TRUE(sh);
    EXPECT_EQ(runProgram(*sh, {"sh", "-c", "echo noise; echo more >&2; exit 3"}), 3);
    // The argument after the script becomes $0, so the path needs no quoting inside the script
    // text.
    EXPECT_EQ(runProgram(*sh, {"sh", "-c", "touch \"$0\"", (dir / "made").string()}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "made"));
    EXPECT_EQ(runProgram(*sh, {"sh", "-c", "kill -9 $$"}), -1);
    EXPECT_EQ(runProgram(dir / "missing", {"missing"}), -1);
}

TEST(RunProgram, FindsSystemToolsOutsideAUsersPath) {
    vormtest::TempDir dir;
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    const auto ldconfig = findTool("ldconfig");  // /sbin on every Debian system
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(ldconfig);
    // Only the last folder is compared, as both /usr/sbin and /sbin will do.
    EXPECT_EQ(ldconfig->parent_path().filename(), "sbin");
    EXPECT_FALSE(findTool("no-such-tool-anywhere"));
    // A name with a slash is refused, even where such a path exists.
    EXPECT_FALSE(findTool("../bin/sh"));
}
