#pragma once
// Helpers for tests: the per-process isolated folder and condition waits with a deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace vormtest {

// The temp folder that the test main made for this test program; HOME, TMPDIR, the XDG and
// Windows folder variables and VORM_REGISTRY all point inside it.
const std::filesystem::path& isolatedRoot();

// A fresh folder under isolatedRoot(), removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Polls cond until it holds or the deadline passes; returns the last result. The default deadline
// holds on a busy machine under the sanitizers: a passing test never waits it out.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The text of the exception f throws, or "no failure".
std::string failureOf(const std::function<void()>& f);

// True once the process has been reaped: no /proc entry, so no zombie.
bool reaped(pid_t pid);

// The pid of a child that has ended and been reaped: no live process has it (until reused).
pid_t stoppedPid();

// True while the thread (a thread id of this process) sleeps in the kernel, blocked in a wait.
bool threadBlocked(pid_t tid);

// Everything the descriptor delivers up to its end; the descriptor stays open.
std::string readToEnd(int fd);

// The text of a /proc file, never an exception: what could be read before the process or thread
// it describes went (its reads then fail rather than end), so empty once it has gone.
std::string procText(const std::filesystem::path& file);

// Writes text to a file, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& text);
std::string readFile(const std::filesystem::path& file);

// Runs a shell command and returns what it wrote on standard output (the command redirects its
// standard error itself); exitCode is its exit status, -1 when it did not exit normally.
std::string commandOutput(const std::string& command, int& exitCode);

// Number of open descriptors of this process (entries of /proc/self/fd).
int openDescriptorCount();
// Number of threads of this process (entries of /proc/self/task).
std::size_t threadCount();
// The same once threads that were joined have left: the kernel may still list a thread for a
// moment after its join returned, so the count is given up to two seconds to fall to expected.
std::size_t settledThreadCount(std::size_t expected);

// A TCP port on 127.0.0.1 for a program started later to listen on: outside the kernel's range of
// ephemeral ports (ip_local_port_range), so that no outgoing connection gets it meanwhile; free
// now (it could be bound); and claimed for the rest of this process as the demo scripts claim
// theirs (scripts/free-port.sh), so that no other caller, in this process, another test program or
// a script, is handed it too. 0 when none was found.
uint16_t freeLoopbackPort();

}  // namespace vormtest
