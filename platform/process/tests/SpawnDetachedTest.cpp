#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

TEST(SpawnDetached, StandardErrorGoesWhereTheCallerSays) {
    vormtest::TempDir temp;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string script = "echo out; echo said >&2; (exec ls /proc/self/fd > fds.txt)";
    ASSERT_TRUE(spawnDetached("/bin/sh", {"sh", "-c", script}, temp.path().string(), fds[1]));
    ::close(fds[1]);
    // The pipe ends with the program: nobody else holds its write end.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string said;
    EXPECT_TRUE(vormtest::waitFor([&] {
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
        return n == 0;
    }));
    ::close(fds[0]);
    EXPECT_EQ(said, "said\n");
    EXPECT_EQ(vormtest::readFile(temp / "fds.txt"), "0\n1\n2\n3\n");
}

// A program file that the system cannot run (not a program, or a script whose interpreter is
// missing): the caller's standard error says so, as the program would have said why it failed.
TEST(SpawnDetached, AProgramThatCannotBeRunSaysWhyOnItsStandardError) {
    vormtest::TempDir temp;
    const struct {
        const char* content;
        const char* reason;
    } cases[] = {{"\x01\x02 not a program\n", "Exec format error"},
                 {"#!/nonexistent/interpreter\n", "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string program = (temp / "SERVER").string();
        vormtest::writeFile(program, c.content);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_TRUE(spawnDetached(program, {"SERVER"}, temp.path().string(), fds[1]));
        ::close(fds[1]);
        // Ends when the program's process has ended: nobody else holds the write end.
        EXPECT_EQ(vormtest::readToEnd(fds[0]), "SERVER: cannot run " + program + ": " + c.reason + "\n");
        ::close(fds[0]);
    }
}

// A program file that is missing or may not be run: nothing starts, errno tells why, and the
// caller's standard error says so in words, as for a file the system cannot run.
TEST(SpawnDetached, AProgramThatIsMissingOrNotExecutableIsRefusedWithItsReason) {
    vormtest::TempDir temp;
    const std::string notExecutable = (temp / "SERVER").string();
    vormtest::writeFile(notExecutable, "#!/bin/sh\necho ran > ran.txt\n");
    ASSERT_EQ(::chmod(notExecutable.c_str(), 0644), 0);
    const struct {
        std::string program;
        int error;
        const char* reason;
    } cases[] = {{(temp / "missing").string(), ENOENT, "No such file or directory"},
                 {notExecutable, EACCES, "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        errno = 0;
        EXPECT_FALSE(spawnDetached(c.program, {"SERVER"}, temp.path().string(), fds[1]));
        EXPECT_EQ(errno, c.error);
        ::close(fds[1]);
        EXPECT_EQ(vormtest::readToEnd(fds[0]), "SERVER: cannot run " + c.program + ": " + c.reason + "\n");
        ::close(fds[0]);
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "ran.txt"));
}
