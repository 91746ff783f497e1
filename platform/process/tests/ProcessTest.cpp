/*
 * Starts real programs and checks what the parent and the child each see: descriptors, signal
 * handling, arguments, folder, environment and exit status. Most tests follow one path: spawn,
 * close the child's input so that it sees the end of it, read its output to the end, then wait
 * until the process is gone. Descriptor counts taken before and after show leaks. Some tests
 * change state of the whole test process, such as the SIGPIPE disposition or PATH, which later
 * code in it can see.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process/CommandLine.h"
#include "platform/process/DefaultBrowser.h"
#include "platform/process/Process.h"
#include "testsupport/TestEnv.h"

using vorm::platform::ChildProcess;
using vorm::platform::spawnProcess;
using vormtest::readToEnd;
using vormtest::reaped;

namespace {

// Reads the mask of ignored signals that Linux lists in hexadecimal under /proc. When the process
// or the line is missing, all bits come back set, so a check that a signal is not ignored fails
// instead of passing by accident.
uint64_t ignoredSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return ~0ull;
}

// Skips streams marked -1, so a test that has closed one itself must set it to -1 first; otherwise
// the number would be closed twice, and might by then belong to another file.
void closeAll(ChildProcess& c) {
    for (int fd : {c.input, c.output, c.error}) {
        if (fd >= 0) ::close(fd);
    }
}

TEST(Process, FailedStartsLeaveNothingOpen) {
    const int before = vormtest::openDescriptorCount();
    // The prefix has 10 characters, so 250 more make 260, one above the longest line accepted.
    const std::string tooLong = "/bin/true " + std::string(250, 'a');
    ASSERT_EQ(tooLong.size(), 260u);
    for (const std::string& line :
         {std::string("/nonexistent/program a b"), tooLong, std::string(), std::string("\"\" x")}) {
        ChildProcess child;
        EXPECT_FALSE(spawnProcess(line, child)) << line;
        EXPECT_EQ(child.pid, -1);
        EXPECT_EQ(child.input, -1);
        EXPECT_EQ(child.output, -1);
        EXPECT_EQ(child.error, -1);
        EXPECT_EQ(vormtest::openDescriptorCount(), before) << line;
    }
    ChildProcess child;
    EXPECT_FALSE(spawnProcess(tooLong, child));
    EXPECT_EQ(errno, E2BIG);
}

TEST(Process, ChildGetsDefaultSigpipeAndIsReapedWhenItEnds) {
    // An ignored signal stays ignored across exec, so the parent ignores SIGPIPE here to prove
    // that the child does not inherit that.
    std::signal(SIGPIPE, SIG_IGN);
    ChildProcess child;
    ASSERT_TRUE(spawnProcess("/bin/cat", child));
    // Signal n is bit n - 1 of the mask; SIGPIPE is 13 on Linux, so this tests bit 12.
    EXPECT_EQ(ignoredSignals(child.pid) & (1ull << (SIGPIPE - 1)), 0u);
    for (int fd : {child.input, child.output, child.error}) {
        // Without close-on-exec, a program started later could inherit the write end of cat's
        // input, and cat would never see its end.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    const std::string text = "through cat";
    ASSERT_EQ(::write(child.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(child.input);
    child.input = -1;
    EXPECT_EQ(vormtest::readToEnd(child.output), text);
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));
    closeAll(child);
}

TEST(Process, CommandLineOf259CharactersStarts) {
    // 10 + 249 = 259 characters, exactly the limit.
    const std::string line = "/bin/true " + std::string(249, 'a');
    ASSERT_EQ(line.size(), vorm::platform::MaxCommandLineLength);
    ChildProcess child;
    ASSERT_TRUE(spawnProcess(line, child));
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));
    closeAll(child);
}

TEST(Process, IgnoreSigpipeTurnsABrokenPipeIntoEpipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // no reader anywhere
    // The write happens in a forked process, so a SIGPIPE that still kills shows up as a signal in
    // the wait status and does not end the test run.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // The default action is restored just before, because the fork may inherit an ignored
        // SIGPIPE from this process; the write would then fail with EPIPE even if this call did
        // nothing.
        vorm::platform::ignoreSigpipe();
        const ssize_t n = ::write(fds[1], "x", 1);
        ::_exit(n < 0 && errno == EPIPE ? 0 : 1);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Arguments reach the child one by one, unchanged; blanks and quotes split nothing.
TEST(Process, ArgumentListReachesTheChildUnchanged) {
    const std::vector<std::string> argv{"printf", "[%s]", "--a=x\" --develop \"", "b c", "", "\\\""};
    ChildProcess child;
    ASSERT_TRUE(vorm::platform::spawnProgram("printf", argv, child));
    ::close(child.input);
    // printf reuses its format for each remaining argument, so every argument appears in its own
    // brackets and the empty one as [].
    EXPECT_EQ(readToEnd(child.output), "[--a=x\" --develop \"][b c][][\\\"]");
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));
    child.input = -1;
    closeAll(child);
    EXPECT_FALSE(vorm::platform::spawnProgram("/nonexistent/program", {"x"}, child));
    EXPECT_EQ(child.pid, -1);
}

TEST(Process, WorkingFolderAndEnvironmentOfTheChild) {
    vormtest::TempDir folder;
    ChildProcess child;
    vorm::platform::SpawnOptions options{folder.path().string(), {"ONLY=this", "PATH=/usr/bin:/bin"}};
    ASSERT_TRUE(vorm::platform::spawnProgram("/bin/sh", {"sh", "-c", "pwd; env | grep -c ."}, child,
                                             vorm::platform::ChildStreams::ErrorDiscarded, options));
    ::close(child.input);
    // The shell adds PWD (and may add SHLVL, _) to the two it was given.
    const std::string output = readToEnd(child.output);
    EXPECT_EQ(output.substr(0, output.find('\n')), folder.path().string());
    // Two variables given plus PWD, SHLVL and _ make at most 5; an inherited environment would
    // normally exceed that.
    EXPECT_LE(std::stoi(output.substr(output.find('\n') + 1)), 5);
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));
    child.input = -1;
    closeAll(child);
    // The program itself exists, so only the missing folder can make this start fail.
    options.workingFolder = (folder / "missing").string();
    EXPECT_FALSE(
        vorm::platform::spawnProgram("/bin/true", {"true"}, child, vorm::platform::ChildStreams::Discarded, options));
}

// A child the caller reaps keeps its pid until the caller waits for it, and the caller gets its
// exit status.
TEST(Process, ChildReapedByTheCallerWaitsForIt) {
    ChildProcess child;
    vorm::platform::SpawnOptions options;
    options.reapedByCaller = true;
    ASSERT_TRUE(vorm::platform::spawnProgram("/bin/sh", {"sh", "-c", "exit 7"}, child,
                                             vorm::platform::ChildStreams::Discarded, options));
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the status uncollected, so the pid is still held and
    // the waitpid below can fetch the 7.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(reaped(child.pid)) << "the pid is still the child's";
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A child whose standard error leads nowhere can write to it without dying of SIGPIPE.
TEST(Process, DiscardedStreamsGoToDevNull) {
    const int before = vormtest::openDescriptorCount();
    ChildProcess child;
    // 200000 bytes are more than a Linux pipe holds by default (64 KiB), so an unread pipe would
    // block the child. The && prints the word only if head could write everything.
    ASSERT_TRUE(vorm::platform::spawnProgram("/bin/sh", {"sh", "-c", "head -c 200000 /dev/zero >&2 && echo written"},
                                             child, vorm::platform::ChildStreams::ErrorDiscarded));
    EXPECT_EQ(child.error, -1);
    ::close(child.input);
    EXPECT_EQ(readToEnd(child.output), "written\n");
    ::close(child.output);
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));

    ASSERT_TRUE(vorm::platform::spawnProgram("/bin/sh", {"sh", "-c", "echo out; echo err >&2; cat"}, child,
                                             vorm::platform::ChildStreams::Discarded));
    EXPECT_EQ(child.input, -1);
    EXPECT_EQ(child.output, -1);
    EXPECT_EQ(child.error, -1);
    EXPECT_TRUE(vormtest::waitFor([&] { return reaped(child.pid); }));  // cat read end of /dev/null
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

// The opener gets the address as its one argument, never through a shell.
TEST(Process, DefaultBrowserGetsTheAddressAsOneArgument) {
    vormtest::TempDir bin;
    const std::string record = (bin / "opened").string();
    vormtest::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
    // Blank, semicolon, both kinds of quote and a command substitution: a shell would act on each
    // of them.
    const std::string url = "https://example.invalid/a b;touch x'\"$(id)";
    const bool opened = vorm::platform::openInDefaultBrowser(url);
    ::setenv("PATH", saved.c_str(), 1);
    // Asserted only after PATH is restored, since a failed ASSERT leaves the test at once.
    ASSERT_TRUE(opened);
    // The shell creates the file before printf fills it, so the wait compares the content and not
    // just the file's existence.
    const auto recorded = [&] { return ::access(record.c_str(), R_OK) == 0 ? vormtest::readFile(record) : ""; };
    EXPECT_TRUE(vormtest::waitFor([&] { return recorded() == "1|" + url; })) << recorded();
}

}  // namespace
