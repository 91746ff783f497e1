// The request tool's time limit: taken from its option, refused when it is not a number of seconds,
// and the end of the program it started when the limit runs out; a program that ends without
// answering, output that cannot be read or written, and a program that cannot be started.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;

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

// A program that ends without its final response, before or after it read the request, is said
// to have ended, with its exit code or the signal that ended it.
TEST(SendRequestTool, SaysThatTheProgramEndedWithoutAnAnswerAndHow) {
    const struct {
        const char* what;
        std::string program;
        const char* how;
    } cases[] = {
        {"ends before it reads", "/bin/sh -c 'exec <&-; exit 3'", "exit code 3"},
        {"ends after it read", "/bin/sh -c 'head -c 1 >/dev/null; exit 4'", "exit code 4"},
        {"ends at once", "/bin/sh -c 'exit 0'", "exit code 0"},
        {"killed", "/bin/sh -c 'kill -9 $$'", "signal 9 (Killed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool("--time-limit 120 " + c.program + " -- " + Request);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, std::string("vorm-send-request: /bin/sh ended without a final response: ") + c.how + "\n");
    }
}

// Output that is not frames of messages is said to be unreadable, with the reader's reason and
// the first bytes that did not fit shown escaped; the program is ended as for any other end.
TEST(SendRequestTool, SaysWhyItCannotReadTheProgramsOutput) {
    const std::string runtime = std::string("'") + VORM_RUNTIME_PROGRAM + "'";
    const struct {
        const char* what;
        std::string program;
        std::string told;
    } cases[] = {
        {"a stray line before the runtime's answers", "/bin/sh -c 'echo starting up; exec \"$0\"' " + runtime,
         "a frame length of 1918989427 bytes, more than the 1048575 a frame may hold; the output from there: "
         "\"starting up\\n"},
        {"a frame longer than the reader takes", "/bin/sh -c 'printf \"\\000\\000\\020\\000\"; exec \"$0\"' " + runtime,
         "a frame length of 1048576 bytes, more than the 1048575 a frame may hold; the output from there: "
         "\"\\x00\\x00\\x10\\x00"},
        {"a length larger than its frame", "/bin/sh -c 'printf \"\\144\\000\\000\\000{}\"; exec >&-; cat >/dev/null'",
         "the output ended inside a frame, shorter than its length says; the output from there: "
         "\"d\\x00\\x00\\x00{}\" (standard output takes nothing but frames of messages)\n"},
        {"a frame that is no JSON", "/bin/sh -c 'printf \"\\005\\000\\000\\000hello\"; cat >/dev/null'",
         "; the output from there: \"hello\" (standard output takes nothing but frames of messages)\n"},
        {"a frame of JSON that is no message", "/bin/sh -c 'printf \"\\002\\000\\000\\000[]\"; cat >/dev/null'",
         "; the output from there: \"[]\" (standard output takes nothing but frames of messages)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool("--time-limit 120 " + c.program + " -- " + Request);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output.rfind("vorm-send-request: cannot read the output of /bin/sh: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.told), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ended without a final response"), std::string::npos) << run.output;
    }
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

// The runtime asked through the tool, in a temp folder of its own (logs and caches).
class ToolOnRuntime : public ::testing::Test {
protected:
    struct Outcome {
        std::string exitCode;  // as the shell saw it
        std::string errors;    // the tool's standard error
    };

    fs::path testLog() const { return dir_ / "Harlund" / "VORM" / "test.log"; }

    // Runs the tool with the runtime and the requests; its standard output goes through output
    // (a shell redirection and pipeline, e.g. ">/dev/full" or "| head -c 300").
    Outcome ask(const std::string& requests, const std::string& output) {
        const std::string d = dir_.path().string();
        const std::string rc = (dir_ / "rc").string();
        const std::string err = (dir_ / "err").string();
        std::string shell = "{ TEMP='" + d + "' TMP='" + d + "' TMPDIR='" + d + "' PROGRAMDATA='" + d + "' '" +
                            VORM_SEND_REQUEST_PROGRAM + "' '" + VORM_RUNTIME_PROGRAM + "' -n -- " + requests;
        // A pipeline's output is the block's; a redirection is the tool's own.
        const bool pipeline = output.rfind('|', 0) == 0;
        shell += (pipeline ? "" : " " + output) + " 2>'" + err + "'; echo $? >'" + rc + "'; }" +
                 (pipeline ? " " + output + " >/dev/null" : "");
        int status = -1;
        vormtest::commandOutput(shell, status);
        Outcome outcome{vormtest::readFile(rc), vormtest::readFile(err)};
        if (!outcome.exitCode.empty() && outcome.exitCode.back() == '\n') outcome.exitCode.pop_back();
        return outcome;
    }

    // Starts the tool with the runtime and one request, its standard output on out (kept as it
    // is, O_NONBLOCK included); the caller reaps it.
    pid_t start(const std::string& request, int out) {
        const std::string d = dir_.path().string();
        std::vector<std::string> words{VORM_SEND_REQUEST_PROGRAM, VORM_RUNTIME_PROGRAM, "-n", "--", request};
        std::vector<std::string> environment{"TEMP=" + d, "TMP=" + d, "TMPDIR=" + d};
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);  // later entries do not override
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    // Waits for a tool that start() started; one that has not ended by the deadline is killed
    // (its runtime ends with its input), so that neither outlives the test holding its output.
    // The tool's wait status, -1 when it was killed.
    static int reap(pid_t pid) {
        int status = 0;
        if (vormtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return status;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    vormtest::TempDir dir_;
};

// True once a thread of a child of the process waits to write into a full pipe.
bool childWritesIntoAFullPipe(pid_t parent) {
    const std::string children =
        vormtest::procText("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (std::size_t at = 0; at < children.size();) {
        const std::size_t end = children.find(' ', at);
        const std::string child = children.substr(at, end - at);
        at = end == std::string::npos ? children.size() : end + 1;
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + child + "/task", error))
            if (vormtest::procText(task.path() / "wchan").find("pipe_write") != std::string::npos) return true;
    }
    return false;
}

// Output that refuses the tool's writes ends the tool at once, with the reason and exit code 2,
// and ends its link to the runtime before it takes another response: a clearing "GetLog" larger
// than the link holds in transit then deletes nothing, and "Save" keeps its file.
TEST_F(ToolOnRuntime, OutputThatCannotBeWrittenEndsTheToolAndKeepsTheLog) {
    // Far more than the pipe and the tool's read-ahead hold together.
    constexpr int Lines = 40000;
    std::string lines;
    for (int i = 0; i < Lines; ++i) lines += "logged line " + std::to_string(i) + " " + std::string(80, '.') + "\n";
    const std::string getLog =
        R"('{"request":"GetLog","id":1,"parameters":{"subSystem":"TEST","logLength":-1,"logEntries":10}}')";
    // A file of 1.35 MB of zero bytes, far more than a reader that stops early leaves room for: it
    // goes up in pieces, each request in a file of its own, as an argument holds at most 128 KiB.
    constexpr int Pieces = 20;
    const std::string fileParameters = R"("URL":"inline://f.ddp","fileName":"f.ddp","fileType":"DDP")";
    std::string load;
    for (int i = 0; i < Pieces; ++i) {
        const fs::path piece = dir_ / ("piece" + std::to_string(i));
        vormtest::writeFile(piece, R"({"request":"Load","id":)" + std::to_string(i) + R"(,"parameters":{)" +
                                       fileParameters + ",\"first\":" + (i == 0 ? "true" : "false") +
                                       ",\"last\":" + (i + 1 == Pieces ? "true" : "false") + R"(,"value":")" +
                                       std::string(90000, 'A') + "\"}}");
        load += " \"$(cat '" + piece.string() + "')\"";
    }
    const std::string save = R"('{"request":"Save","id":1,"parameters":{)" + fileParameters + "}}'";
    ASSERT_EQ(ask(load, ">/dev/null").exitCode, "0");  // makes the log folder too

    const struct {
        const char* output;
        const char* reason;  // empty: every response is written
    } cases[] = {
        {">/dev/null", ""},
        {">/dev/full", "No space left on device"},
        {"| head -c 300", "Broken pipe"},
        {"| head -n 1", "Broken pipe"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        vormtest::writeFile(testLog(), lines);
        const Outcome read = ask(getLog, c.output);
        const bool refused = *c.reason != '\0';
        EXPECT_EQ(read.exitCode, refused ? "2" : "0") << read.errors;
        if (refused) {
            EXPECT_EQ(read.errors, std::string("vorm-send-request: cannot write the output: ") + c.reason + "\n");
            EXPECT_TRUE(vormtest::readFile(testLog()) == lines) << "the log holds lines that were never printed";
        } else {
            EXPECT_EQ(read.errors, "");
            EXPECT_EQ(vormtest::readFile(testLog()), "");
        }

        const Outcome saved = ask(save, c.output);
        EXPECT_EQ(saved.exitCode, refused ? "2" : "0") << saved.errors;
        if (refused) {
            EXPECT_EQ(saved.errors, std::string("vorm-send-request: cannot write the output: ") + c.reason + "\n");
        }
    }
}

// The tool reads no more than a page ahead of what it printed: with its output stalled, a clearing
// "GetLog" of 100 KB (which the system's largest pipe would take whole) waits in the runtime, and
// once the output is gone, the log keeps every line.
TEST_F(ToolOnRuntime, ReadsAPageAheadAtMostOfAnOutputThatStalled) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "logged line " + std::to_string(i) + " " + std::string(80, '.') + "\n";
    ASSERT_EQ(ask("'{\"request\":\"GetLogLevels\",\"id\":1}'", ">/dev/null").exitCode, "0");  // the log folder
    vormtest::writeFile(testLog(), lines);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
    const pid_t pid = start(
        R"({"request":"GetLog","id":1,"parameters":{"subSystem":"TEST","logLength":-1,"logEntries":10}})", out[1]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vormtest::waitFor(
        [&] { return childWritesIntoAFullPipe(pid) || vormtest::readFile(testLog()).size() < lines.size(); }));
    EXPECT_TRUE(vormtest::readFile(testLog()) == lines) << "lines the tool never printed were deleted";
    ::close(out[0]);
    const int status = reap(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(vormtest::readFile(testLog()) == lines) << "lines the tool never printed were deleted";
}

// Output that does not block (a pipe shared with a program that set it so) is waited for while it
// is full, not taken as refused: every line comes, and the log is cleared.
TEST_F(ToolOnRuntime, OutputThatDoesNotBlockIsWaitedForWhileItIsFull) {
    constexpr int Lines = 3000;
    std::string lines;
    for (int i = 0; i < Lines; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(ask("'{\"request\":\"GetLogLevels\",\"id\":1}'", ">/dev/null").exitCode, "0");  // the log folder
    vormtest::writeFile(testLog(), lines);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    const int room = ::fcntl(out[0], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    const pid_t pid = start(R"({"request":"GetLog","id":1,"parameters":{"subSystem":"TEST","logEntries":1}})", out[1]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);

    // Read only once the pipe holds so much that the next response does not fit.
    EXPECT_TRUE(vormtest::waitFor([&] {
        int held = 0;
        return ::ioctl(out[0], FIONREAD, &held) == 0 && held >= room - 64;
    }));
    std::string printed;
    for (;;) {
        pollfd in{out[0], POLLIN, 0};
        if (::poll(&in, 1, 60000) == 0) break;  // nothing for a minute: the tool hangs
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const int status = reap(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int sent = 0;
    for (std::size_t at = printed.find("\"value\":\"line "); at != std::string::npos;
         at = printed.find("\"value\":\"line ", at + 1))
        ++sent;
    EXPECT_EQ(sent, Lines);
    EXPECT_EQ(vormtest::readFile(testLog()), "");
}

// A program that cannot be started: the tool says why.
TEST(SendRequestTool, SaysWhyItCannotStartTheProgram) {
    vormtest::TempDir dir;
    const fs::path notRunnable = dir / "not-runnable";
    vormtest::writeFile(notRunnable, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(notRunnable.c_str(), 0644), 0);
    const struct {
        std::string program;
        const char* reason;
    } cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {notRunnable.string(), "Permission denied"},
        {dir.path().string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool("'" + c.program + "' -- " + Request);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, "vorm-send-request: cannot start " + c.program + ": " + c.reason + "\n");
    }
}

}  // namespace
