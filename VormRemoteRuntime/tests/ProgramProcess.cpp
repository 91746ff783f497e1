/*
 * Starts a program with its three standard streams on pipes and lets a test drive it. One thread
 * per output pipe runs collect, which appends what it reads to a shared stream under the lock and
 * wakes waiting callers. The waiting methods sleep on that same condition until the text, the byte
 * count or the end of the stream shows up. The simulated module is built on top of this and counts
 * as started once its output says ready.
 */
#include "VormRemoteRuntime/tests/ProgramProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/TestEnv.h"

extern char** environ;

namespace vormtest {

namespace {

void makePipe(int fds[2]) {
    // Close-on-exec keeps these descriptors out of started programs. A child that inherited the
    // writing end of its own input would never see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change from here until the
    // spawn; envText and envp follow the same rule.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited variable gives way to a given one of the same name: with HOME=/tmp given,
        // an inherited HOME=/root is left out, so the name appears once.
        if (!environment.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child has its own copies of its pipe ends. While this process held the writing ends, the
    // readers would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program);
    }
    outputReader_ = std::thread([this, fd = out[0]] { collect(fd, output_); });
    errorReader_ = std::thread([this, fd = err[0]] { collect(fd, error_); });
}

ProgramProcess::~ProgramProcess() {
    closeInput();
    // -1 alone is ambiguous: the program may have died by a signal. Only -2 in exitCode_ shows it
    // is still unreaped, so that the pid is still its own.
    if (waitForExit() == -1 && exitCode_ == -2) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The readers use this object's lock and streams, so they must finish before the members go.
    outputReader_.join();
    errorReader_.join();
}

void ProgramProcess::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to the program failed");
        done += static_cast<std::size_t>(n);
    }
}

void ProgramProcess::closeInput() {
    // The exchange hands the descriptor to one caller only, so a second call, such as the
    // destructor's, closes nothing.
    const int fd = input_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool ProgramProcess::inputFull() {
    const int fd = input_.load();
    pollfd pfd{fd, POLLOUT, 0};
    // With a zero timeout, poll returns 0 only when the pipe has no room and its reader is still
    // there.
    return fd >= 0 && ::poll(&pfd, 1, 0) == 0;
}

int ProgramProcess::waitForExit(std::chrono::milliseconds deadline) {
    // A process can be reaped only once, so later calls answer from the stored result.
    if (exitCode_ != -2) return exitCode_;
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

void ProgramProcess::closeOutputAfter(std::size_t count) { outputLimit_ = count; }

void ProgramProcess::collect(int fd, Stream& stream) {
    char buffer[65536];
    for (;;) {
        if (&stream == &output_) {
            {
                std::lock_guard lock(lock_);
                // The limit is checked between reads, so the text may pass it by up to one buffer.
                // The default is never reached, and 0 stops before the first read.
                if (stream.text.size() >= outputLimit_.load()) break;
            }
            // Looks at the limit again now and then while no byte comes.
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) == 0) continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(lock_);
        stream.text.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(lock_);
    stream.ended = true;
    changed_.notify_all();
}

bool ProgramProcess::waitForText(Stream& stream, const std::string& text, std::chrono::milliseconds deadline) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, deadline, [&] { return stream.ended || stream.text.find(text) != std::string::npos; });
    // The wait also stops at the stream's end or the deadline, so the text is searched once more.
    return stream.text.find(text) != std::string::npos;
}

bool ProgramProcess::outputContains(const std::string& text, std::chrono::milliseconds deadline) {
    return waitForText(output_, text, deadline);
}

bool ProgramProcess::errorContains(const std::string& text, std::chrono::milliseconds deadline) {
    return waitForText(error_, text, deadline);
}

std::string ProgramProcess::outputOf(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, deadline, [&] { return output_.ended || output_.text.size() >= count; });
    // After a timeout or an early end this is shorter than count. Asking for one byte more than
    // expected waits for the end and reveals surplus output.
    return output_.text;
}

std::string ProgramProcess::output() {
    std::lock_guard lock(lock_);
    return output_.text;
}

std::string ProgramProcess::error() {
    std::lock_guard lock(lock_);
    return error_.text;
}

SimulatedModule::SimulatedModule(const std::filesystem::path& folder, const std::string& scenario) {
    static int counter = 0;
    // The counter gives each module in this process its own scenario file, even in a shared
    // folder.
    const std::filesystem::path file = folder / ("module" + std::to_string(++counter) + ".scn");
    writeFile(file, scenario);
    process_ = std::make_unique<ProgramProcess>(VORM_SIM_MODULE_PROGRAM, std::vector<std::string>{file.string()});
    if (!process_->outputContains("ready")) {
        throw std::runtime_error("simulated module did not start: " + process_->error());
    }
}

}  // namespace vormtest
