/*
 * Starts child programs in three ways. spawnProcess splits a command line and goes through
 * spawnProgram, which uses posix_spawn and hands back pipe ends; spawnDetached forks twice and
 * lets the program go; runProgram forks once, waits and returns the exit code. In each way the
 * program gets prepared standard streams, no other descriptor, an empty signal mask and default
 * SIGPIPE. The forking functions build their strings and argv before the fork, since the child may
 * not allocate.
 */
#include "platform/process/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fd/UniqueFd.h"
#include "platform/process/CommandLine.h"
#include "platform/process/RunProgram.h"

extern char** environ;

namespace vorm::platform {

namespace {

// A close-on-exec pipe whose ends lie above the standard descriptors, so that placing a child
// end onto 0, 1 or 2 is always a real dup2 that drops close-on-exec.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    for (UniqueFd* d : {&readEnd, &writeEnd}) {
        if (d->get() > 2) continue;
        // Takes the lowest free number from 3 up and sets close-on-exec on the copy, which a plain
        // dup would leave off.
        const int moved = ::fcntl(d->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return false;
        d->reset(moved);
    }
    return true;
}

// Holds the posix_spawn actions and attributes of one start; call prepare, then changeFolder, then
// spawn. The child carries out file actions in the order they were added. The methods return an
// error number, as posix_spawn does, and do not report through errno.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(int in, int out, int err) {
        int rc = ::posix_spawn_file_actions_adddup2(&actions_, in, 0);
        if (!rc) rc = ::posix_spawn_file_actions_adddup2(&actions_, out, 1);
        if (!rc) rc = ::posix_spawn_file_actions_adddup2(&actions_, err, 2);
        // Nothing else reaches the child, not even a descriptor that another library opened
        // without close-on-exec.
        if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        // An ignored signal and a blocked mask both survive exec, so without these a parent that
        // called ignoreSigpipe would pass that on to its children.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t mask;
        sigemptyset(&mask);
        if (!rc) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        if (!rc) rc = ::posix_spawnattr_setsigmask(&attr_, &mask);
        if (!rc) rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        return rc;
    }

    int changeFolder(const std::string& folder) {
        return folder.empty() ? 0 : ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    }

    int spawn(pid_t& pid, const std::string& program, std::vector<char*>& argv, char* const* envp = environ) {
        // A name without a folder is looked up in PATH, as the system would look it up.
        const auto run = program.find('/') == std::string::npos ? ::posix_spawnp : ::posix_spawn;
        return run(&pid, program.c_str(), &actions_, &attr_, argv.data(), envp);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

bool spawnProcess(std::string_view commandLine, ChildProcess& child) {
    child = ChildProcess{};
    if (commandLine.empty() || commandLine.size() > MaxCommandLineLength) {
        errno = commandLine.empty() ? EINVAL : E2BIG;
        return false;
    }
    std::vector<std::string> parts = splitCommandLine(commandLine);
    // A line that starts with a blank has an empty program name and ends here too.
    if (parts.empty() || parts[0].empty()) {
        errno = ENOENT;
        return false;
    }
    return spawnProgram(programForPath(parts[0]), parts, child);
}

bool spawnProgram(const std::string& program, const std::vector<std::string>& args, ChildProcess& child,
                  ChildStreams streams) {
    return spawnProgram(program, args, child, streams, SpawnOptions{});
}

bool spawnProgram(const std::string& program, const std::vector<std::string>& args, ChildProcess& child,
                  ChildStreams streams, const SpawnOptions& options) {
    child = ChildProcess{};
    if (program.empty() || args.empty()) {
        errno = ENOENT;
        return false;
    }
    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite, null;
    if (streams != ChildStreams::Pipes) {
        null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        // /dev/null can land on 0, 1 or 2 when the caller has closed one of them, so it is moved
        // up like the pipe ends. A failed move leaves -1, which the next check catches.
        if (null.get() >= 0 && null.get() <= 2) null.reset(::fcntl(null.get(), F_DUPFD_CLOEXEC, 3));
        if (null.get() < 0) return false;
    }
    if (streams != ChildStreams::Discarded && (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite)))
        return false;
    if (streams == ChildStreams::Pipes && !makePipe(errRead, errWrite)) return false;

    // Copies, because argv needs writable char pointers. The vector must not change once the
    // pointers are taken, or they would dangle.
    std::vector<std::string> parts = args;
    std::vector<char*> argv;
    for (auto& part : parts) argv.push_back(part.data());
    argv.push_back(nullptr);

    const int in = streams == ChildStreams::Discarded ? null.get() : inRead.get();
    const int out = streams == ChildStreams::Discarded ? null.get() : outWrite.get();
    const int err = streams == ChildStreams::Pipes ? errWrite.get() : null.get();
    std::vector<std::string> environment = options.environment;
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    SpawnSetup setup;
    int rc = setup.prepare(in, out, err);
    // The folder changes before the exec, so a relative program path that contains '/' is resolved
    // from workingFolder.
    if (!rc) rc = setup.changeFolder(options.workingFolder);
    pid_t pid = -1;
    // An empty list would otherwise reach the child as an environment with no variables at all.
    if (!rc) rc = setup.spawn(pid, program, argv, options.environment.empty() ? environ : envp.data());
    // The child ends belong to the child alone.
    inRead.reset();
    // With this end still open in the parent, reading child.output would never come to end of
    // file.
    outWrite.reset();
    errWrite.reset();
    null.reset();
    if (rc != 0) {
        // Set after the descriptors are closed, since closing may itself change errno.
        errno = rc;
        return false;
    }
    // Two waiters would compete for one exit status, so the background thread is left out when the
    // caller does the waiting.
    if (!options.reapedByCaller) reapWhenEnded(pid);
    child.pid = pid;
    // From here the caller owns the raw descriptors and must close them; ends that were never
    // opened stay -1.
    child.input = inWrite.release();
    child.output = outRead.release();
    child.error = errRead.release();
    return true;
}

void reapWhenEnded(pid_t pid) {
    // Captures pid by value because the detached thread outlives this call.
    auto wait = [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    try {
        std::thread(wait).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends; it is never
        // killed.
    }
}

void ignoreSigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workingFolder,
                   int standardError) {
    if (program.empty() || args.empty()) return false;
    // Said on its standard error when the program cannot be run, the reason put in after fork.
    std::string cannotRun = args[0] + ": cannot run " + program + ": ";
    if (::access(program.c_str(), X_OK) != 0) {
        // Saved first, because the write below may change errno.
        const int reason = errno;
        if (standardError >= 0) {
            const std::string said = cannotRun + std::strerror(reason) + "\n";
            [[maybe_unused]] const ssize_t written = ::write(standardError, said.data(), said.size());
        }
        errno = reason;
        return false;
    }
    std::vector<std::string> parts = args;
    std::vector<char*> argv;
    for (auto& part : parts) argv.push_back(part.data());
    argv.push_back(nullptr);
    const std::size_t reasonAt = cannotRun.size();
    // Reserves 128 bytes for the reason, so that the child can add it without allocating.
    cannotRun.resize(reasonAt + 128);
    // The middle process exits at once and is reaped below, so the program is adopted by init or a
    // subreaper and the caller never has to wait for it.
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        // Only async-signal-safe calls from here on.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(127);
        // Standard error first, while the descriptor is still the caller's (it may be 0 or 1).
        if (standardError == 2) {
            ::fcntl(2, F_SETFD, 0);
        } else if (standardError >= 0 && ::dup2(standardError, 2) < 0) {
            ::_exit(127);
        }
        // Opened without close-on-exec because it may itself land on 0 or 1, where dup2 onto the
        // same number changes nothing and the flag would close it at exec. A number above 2 is
        // closed by close_range.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (standardError < 0) ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        std::size_t length = reasonAt;
        // Stops one byte short to leave room for the newline. With reasonAt 40 the buffer has 168
        // bytes: the reason fills at most 40 to 166 and the newline takes 167.
        for (const char* reason = ::strerrordesc_np(errno); reason && *reason && length + 1 < cannotRun.size();)
            cannotRun[length++] = *reason++;
        cannotRun[length++] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(2, cannotRun.data(), length);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Tells a tool that could not be executed from one that itself exits with 127: a failed exec sends
// its errno through a pipe, while a successful one closes the pipe with nothing written. Returns
// the exit status, or -1 when the tool did not start or was ended by a signal.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() >= 0 && null.get() <= 2) null.reset(::fcntl(null.get(), F_DUPFD_CLOEXEC, 3));
    // Carries the reason the tool could not be started; closed by a start that succeeds.
    UniqueFd startRead, startWrite;
    if (null.get() < 0 || !makePipe(startRead, startWrite)) return -1;
    std::vector<std::string> parts = argv;
    std::vector<char*> args;
    for (auto& part : parts) args.push_back(part.data());
    args.push_back(nullptr);
    const std::string path = program.string();
    // Taken before the fork: if the caller dies before the child's prctl, no death signal will
    // come, but getppid then differs and the child exits.
    const pid_t caller = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The tool ends with the thread that waits for
        // it, and so with its process, however that ends: a tool never runs on as an orphan.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != caller) ::_exit(127);
        // makePipe put this above 2, so the dup2 calls cannot overwrite it. The two ranges close
        // all but it: for 7, they are 3 to 6 and 8 upwards; for 3, the first is empty and that
        // call just fails.
        const int reason = startWrite.get();
        ::dup2(null.get(), 0);
        ::dup2(null.get(), 1);
        ::dup2(null.get(), 2);
        ::close_range(3, static_cast<unsigned>(reason) - 1, 0);
        ::close_range(static_cast<unsigned>(reason) + 1, ~0U, 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (path.find('/') == std::string::npos) ::execvp(path.c_str(), args.data());
        else ::execv(path.c_str(), args.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(reason, &error, sizeof error);
        ::_exit(127);
    }
    // Must come before the read: while the parent holds a write end itself, the read would never
    // see end of file.
    startWrite.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(startRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Checked after the wait, so that a child that failed to start is reaped as well.
    if (got > 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorm::platform
