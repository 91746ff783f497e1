/*
 * Starts helper programs through spawnWithPipes and checks what reaches them and what stays behind
 * in the parent. Arguments go out either as one command line, split by Windows quoting rules, or
 * as a list. The argv printer sends them back as one frame each, and the tests compare these with
 * the expected list. Further tests look at refused starts, inherited descriptors and a closed
 * output pipe. Started children must end up reaped, and failed starts must leave the descriptor
 * count unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"
#include "util/SpawnWithPipes.h"
#include "util/tests/ChannelTestSupport.h"

using utiltest::SpawnedChild;

namespace {

// Every argument the argv printer received, argv[0] first.
std::vector<std::string> argvOf(const std::string& path, const std::string& arguments) {
    SpawnedChild child(path, arguments);
    EXPECT_TRUE(child.started) << arguments;
    std::vector<std::string> argv;
    if (!child.started) return argv;
    for (;;) {
        // Each successful receive adds one argument and yields "no failure". The end of the
        // child's output shows as "Remote end closed" and ends the list.
        const std::string failure = vormtest::failureOf([&] { argv.push_back(child.receive()); });
        if (failure == "Remote end closed") break;
        EXPECT_EQ(failure, "no failure");
        // Any other error is reported once and ends the loop, which could otherwise repeat it
        // without end.
        if (failure != "no failure") break;
    }
    const pid_t pid = child.pid;
    EXPECT_EQ(child.finish(), "");
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(pid); })) << "zombie " << pid;
    return argv;
}

// Callers preset the results to 7, so finding -1 proves that the failed call reset them itself.
void expectNothingStarted(bool started, int input, int output, int error, pid_t pid) {
    EXPECT_FALSE(started);
    EXPECT_EQ(input, -1);
    EXPECT_EQ(output, -1);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(pid, -1);
}

TEST(SpawnWithPipes, ChildSeesTheArgumentsByTheWindowsRules) {
    vormtest::TempDir dir;
    // This file would appear if a shell ever interpreted the last case, which tries a
    // substitution, a second command, a pipe and a redirection.
    const std::string marker = (dir / "ran").string();
    struct Case {
        std::string arguments;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a b", {"a", "b"}},
        {"--x=\"1 2\" --y", {"--x=1 2", "--y"}},
        {"\"\" \"a\"\"b\"", {"", "a\"b"}},
        {"a\\\"b c\\\\\"d e\"", {"a\"b", "c\\d e"}},
        {"C:\\dir\\ \"C:\\dir\\\\\"", {"C:\\dir\\", "C:\\dir\\"}},
        {"$(touch " + marker + ") ; touch " + marker + " | `x` > " + marker,
         {"$(touch", marker + ")", ";", "touch", marker, "|", "`x`", ">", marker}},
    };
    // "X.exe" runs the program X; the child still sees the name as written.
    const std::string path = std::string(VORM_HELPER_util_argv_print) + ".exe";
    for (const auto& c : cases) {
        // The program name is argument 0 and is expected with its ".exe", although the file that
        // runs has none.
        std::vector<std::string> expected{path};
        expected.insert(expected.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(argvOf(path, c.arguments), expected) << c.arguments;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));  // no shell ever ran
}

TEST(SpawnWithPipes, CommandLineOf259CharactersStartsAndLongerIsRefused) {
    const std::string path = VORM_HELPER_util_argv_print;
    const std::size_t word = utiltest::commandLineWord(path).size();
    ASSERT_LT(word + 2, 259u);
    // Word, one space and argument add up to 259: a word of 50 characters leaves 208 for the
    // argument.
    const std::string arg259(259 - word - 1, 'x');
    const auto argv = argvOf(path, arg259);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[1], arg259);  // whole, not cut

    const int before = vormtest::openDescriptorCount();
    int input = 7, output = 7, error = 7;
    pid_t pid = 7;
    // One character more makes 260, which is refused before anything is left open.
    const bool started = VormUtil::spawnWithPipes(utiltest::commandLineWord(path), arg259 + "y", input, output, error, pid);
    expectNothingStarted(started, input, output, error, pid);
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

// An argument list reaches the child element by element; the line they make keeps its bound.
TEST(SpawnWithPipes, ArgumentListIsPassedUnchanged) {
    const std::string path = VORM_HELPER_util_argv_print;
    // These would change if they were joined and split again: the first holds quotes and spaces
    // that would break it into several arguments, and the second is empty and could vanish.
    const std::vector<std::string> arguments{"--docroot=a \" --develop \"b", "", "c\\\"", "$(x) ; y"};
    int input = -1, output = -1;
    pid_t pid = -1;
    ASSERT_TRUE(VormUtil::spawnWithPipes(path, arguments, input, output, pid));
    {
        // The child's output is the side to read and its input the side to write, hence the
        // swapped order.
        auto channel = std::make_shared<VormUtil::CCommFd>(output, input);
        channel->connect();
        VormUtil::CCommBufBinIn reader(channel, VormUtil::FrameBufferCapacity);
        std::vector<std::string> argv;
        for (;;) {
            const std::string failure = vormtest::failureOf([&] {
                reader.readFrame();
                argv.emplace_back(reinterpret_cast<const char*>(reader.readPtr()),
                                  static_cast<size_t>(reader.writePtr() - reader.readPtr()));
            });
            // Every failure ends the loop here, the normal end of output included; an early one
            // shows up as a shorter list in the comparison.
            if (failure != "no failure") break;
        }
        std::vector<std::string> expected{path};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(argv, expected);
    }
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(pid); }));

    const int before = vormtest::openDescriptorCount();
    // The list form has the same bound: path, one space and 259 minus the path length make at
    // least 260 characters.
    const std::vector<std::string> tooLong{std::string(259 - path.size(), 'x')};
    EXPECT_FALSE(VormUtil::spawnWithPipes(path, tooLong, input, output, pid));
    EXPECT_EQ(input, -1);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

TEST(SpawnWithPipes, MissingProgramFailsWithoutLeavingDescriptors) {
    vormtest::TempDir dir;
    const int before = vormtest::openDescriptorCount();
    // The directory exists but cannot be executed, so it must fail like the two missing names.
    for (const std::string& path : {(dir / "missing").string(), (dir / "missing.exe").string(), dir.path().string()}) {
        int input = 7, output = 7, error = 7;
        pid_t pid = 7;
        const bool started = VormUtil::spawnWithPipes(path, "a", input, output, error, pid);
        expectNothingStarted(started, input, output, error, pid);
        EXPECT_EQ(vormtest::openDescriptorCount(), before) << path;
    }
}

TEST(SpawnWithPipes, ChildGetsOnlyItsThreeStandardDescriptors) {
    // Open channels and pipes in the parent, one of them even without close-on-exec.
    utiltest::Pipe plain(0);
    utiltest::Pipe a, b;
    VormUtil::CCommFd channel(a.takeRead(), b.takeWrite());
    channel.connect();
    // A second child keeps its pipes open in the parent, so that there is something the next child
    // could wrongly inherit.
    SpawnedChild sibling(VORM_HELPER_util_frame_echo, "");
    ASSERT_TRUE(sibling.started);

    int input, output, error;
    pid_t pid;
    ASSERT_TRUE(VormUtil::spawnWithPipes(utiltest::commandLineWord(VORM_HELPER_util_fd_list), "", input, output, error, pid));
    ::close(input);
    const std::string listing = utiltest::drain(output);
    EXPECT_EQ(utiltest::drain(error), "");
    std::set<int> fds;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) fds.insert(std::stoi(line));
    // Only standard input, output and error may be open; a set makes the order of the listing
    // irrelevant.
    EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << listing;
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(pid); }));

    // The sibling's input reaches its end as soon as we close ours: no other child holds it.
    const pid_t siblingPid = sibling.pid;
    EXPECT_EQ(sibling.finish(), "");
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(siblingPid); }));
}

TEST(SpawnWithPipes, ChildOutlivesAClosedOutputPipe) {
    int input, output, error;
    pid_t pid;
    ASSERT_TRUE(VormUtil::spawnWithPipes(utiltest::commandLineWord(VORM_HELPER_util_frame_echo), "", input, output, error, pid));
    ::close(output);  // the child's next write meets a broken pipe
    {
        // Only the writing side is used, since the output was closed above; -1 stands for no
        // descriptor to read from.
        VormUtil::CCommFd toChild(-1, input);
        toChild.connect();
        const std::string bytes = utiltest::frame("echo me");
        toChild.writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    // The write failed with EPIPE and the child lived on to report it.
    EXPECT_EQ(utiltest::drain(error), "Error: " + std::to_string(EPIPE) + "\n");
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(pid); }));
}

}  // namespace
