#pragma once
// Child processes on Linux: started with posix_spawn (never through a shell) from a Windows
// command line, with pipes on their standard input, output and error, and reaped when they end.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vorm::platform {

struct ChildProcess {
    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int output = -1;  // read end of its standard output
    int error = -1;   // read end of its standard error
};

// Starts the program named by the first part of commandLine (splitCommandLine, programForPath)
// with the parts as its argv, the parent's environment and current folder. Only the child ends of
// three close-on-exec pipes reach the child (as 0, 1, 2); SIGPIPE and the signal mask are at
// their defaults there. The child is reaped when it ends, never killed. Returns false, with
// every descriptor closed and the outputs -1, when the command line is empty or longer than
// MaxCommandLineLength, or when the program cannot be started; errno then tells why.
bool spawnProcess(std::string_view commandLine, ChildProcess& child);

// Where the child's standard streams lead.
enum class ChildStreams {
    Pipes,           // three pipes, as spawnProcess gives them
    ErrorDiscarded,  // pipes on input and output; standard error on /dev/null (error stays -1)
    Discarded,       // all three on /dev/null (no descriptor is returned)
};

// Starts program (a name without '/' is looked up in PATH) with exactly the given argv, each
// element unchanged: no command-line splitting, no quoting, no shell. Otherwise as spawnProcess:
// close-on-exec pipes, default SIGPIPE in the child, reaped when it ends, false with nothing
// left open when it cannot be started.
bool spawnProgram(const std::string& program, const std::vector<std::string>& argv, ChildProcess& child,
                  ChildStreams streams = ChildStreams::Pipes);

// Where and with what a child starts: workingFolder "" keeps the caller's; an empty environment
// ("NAME=value" entries) passes the caller's on. reapedByCaller: the child is not reaped in the
// background; the caller waits for it (waitpid), and until then its pid cannot name another
// process, so the caller may end it with kill.
struct SpawnOptions {
    std::string workingFolder;
    std::vector<std::string> environment;
    bool reapedByCaller = false;
};
// The same in a working folder and environment of its own, reaped by the caller when asked; a
// folder that cannot be entered fails the start.
bool spawnProgram(const std::string& program, const std::vector<std::string>& argv, ChildProcess& child,
                  ChildStreams streams, const SpawnOptions& options);

// Starts program (absolute path) with exactly the given argv in workingFolder, its standard
// streams on /dev/null and no other descriptor of the caller, as the child of a short-lived
// intermediate process that is reaped before this returns: the program belongs to nobody, leaves
// no zombie and needs no reaper thread. False, errno telling why, when the intermediate process
// cannot be made or the program does not exist or may not be run; a program that starts and then
// fails is not seen here, unless the caller reads what it says: with standardError (a descriptor
// of the caller, the write end of a pipe, say) the program's standard error is that instead of
// /dev/null. A file that cannot be run says so there, also when this returns false:
// "<argv[0]>: cannot run <program>: <reason>".
bool spawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& workingFolder,
                   int standardError = -1);

// Waits for pid in the background and collects its exit status, so that it leaves no zombie.
void reapWhenEnded(pid_t pid);

// Start-up step of every program: a write to a closed pipe or socket then fails with EPIPE
// instead of killing the process.
void ignoreSigpipe();

}  // namespace vorm::platform
