#include <gtest/gtest.h>

#include <string>

#include "platform/process/Process.h"
#include "testsupport/TestEnv.h"

using vorm::platform::spawnDetached;

TEST(SpawnDetached, RunsInItsFolderWithOnlyTheStandardStreams) {
    vormtest::TempDir temp;
    // ls lists its own descriptors: the three streams and the one it reads the folder with.
    const std::string script = "pwd > out.txt; (exec ls /proc/self/fd > fds.txt); echo done > end.txt";
    ASSERT_TRUE(spawnDetached("/bin/sh", {"sh", "-c", script}, temp.path().string()));
    ASSERT_TRUE(vormtest::waitFor([&] { return std::filesystem::exists(temp / "end.txt"); }));
    EXPECT_EQ(vormtest::readFile(temp / "out.txt"), temp.path().string() + "\n");
    EXPECT_EQ(vormtest::readFile(temp / "fds.txt"), "0\n1\n2\n3\n");
    EXPECT_FALSE(spawnDetached((temp / "missing").string(), {"missing"}, temp.path().string()));
    EXPECT_FALSE(spawnDetached("/bin/sh", {}, temp.path().string()));
}
