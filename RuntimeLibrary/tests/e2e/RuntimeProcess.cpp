#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

extern char** environ;

namespace vormtest {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
};

std::vector<std::string> environmentWithTemp(const std::filesystem::path& temp) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TEMP=", 0) == 0 || entry.rfind("TMP=", 0) == 0 ||
            entry.rfind("TMPDIR=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    for (const char* name : {"TEMP=", "TMP=", "TMPDIR="}) env.push_back(name + temp.string());
    return env;
}

}  // namespace

RuntimeProcess::RuntimeProcess(const std::vector<std::string>& arguments,
                               const std::filesystem::path& tempFolder, const std::string& program) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environmentWithTemp(tempFolder);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    if (rc != 0) {
        ::close(in.write);
        ::close(out.read);
        ::close(err.read);
        throw std::runtime_error("Cannot start " + program + ": " + std::strerror(rc));
    }
    link_ = std::make_unique<vormtools::ExtensionLink>(in.write, out.read);
    reader_ = std::thread([this] { readResponses(); });
    errorReader_ = std::thread([this, fd = err.read] { readErrors(fd); });
}

RuntimeProcess::~RuntimeProcess() {
    closeInput();
    if (waitForExit() == -1 && exitCode_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);  // our own child, gone astray
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    reader_.join();
    errorReader_.join();
}

void RuntimeProcess::request(const std::string& name, long long id, const COtxValue& parameters) {
    link_->sendRequest(name, COtxInt(id, 10), parameters.Type() == OTX::EmptyType ? COtxMap() : parameters);
}

void RuntimeProcess::sendFrame(const std::string& payload) { link_->sendFrame(payload); }

void RuntimeProcess::closeInput() { link_->closeInput(); }

COtxValue RuntimeProcess::finalResponse(long long id) {
    const COtxValue wanted = COtxInt(id, 10);
    std::unique_lock lock(lock_);
    COtxValue found;
    changed_.wait_for(lock, Deadline, [&] {
        for (const COtxValue& r : responses_) {
            if (vormtools::isFinalResponse(r) && OTX::GetParameter(r, "id", OTX::EmptyType) == wanted) {
                found = r;
                return true;
            }
        }
        return outputEnded_;
    });
    return found;
}

std::string RuntimeProcess::finalType(long long id) {
    const COtxValue r = finalResponse(id);
    return r.Type() == OTX::EmptyType ? "(none)" : OTX::GetParameter(r, "type", OTX::StringType).String();
}

COtxValue RuntimeProcess::finalValue(long long id) {
    const COtxValue r = finalResponse(id);
    return r.Type() == OTX::EmptyType ? COtxValue() : OTX::GetParameter(r, "value", OTX::EmptyType);
}

std::vector<COtxValue> RuntimeProcess::responsesOf(long long id) const {
    const COtxValue wanted = COtxInt(id, 10);
    std::vector<COtxValue> result;
    std::lock_guard lock(lock_);
    for (const COtxValue& r : responses_) {
        if (OTX::GetParameter(r, "id", OTX::EmptyType) == wanted) result.push_back(r);
    }
    return result;
}

std::vector<COtxValue> RuntimeProcess::responses() const {
    std::lock_guard lock(lock_);
    return responses_;
}

int RuntimeProcess::waitForExit(std::chrono::milliseconds deadline) {
    if (exitCode_ != -2) return exitCode_;
    int status = 0;
    const bool ended = vormtest::waitFor(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
    if (!ended) return -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

std::string RuntimeProcess::errorText() {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, Deadline, [this] { return errorEnded_; });
    return errors_;
}

void RuntimeProcess::readResponses() {
    COtxValue message;
    while (link_->readMessage(message)) {
        std::lock_guard lock(lock_);
        responses_.push_back(message);
        changed_.notify_all();
    }
    std::lock_guard lock(lock_);
    outputEnded_ = true;
    changed_.notify_all();
}

void RuntimeProcess::readErrors(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(lock_);
        errors_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::lock_guard lock(lock_);
    errorEnded_ = true;
    changed_.notify_all();
}

std::filesystem::path copyRuntime(const std::filesystem::path& folder, bool withUnitSpec) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "VormRuntime";
    // A new file renamed into place: the kernel may keep a program that has just ended busy for
    // a moment, and a busy program cannot be opened for writing.
    const std::filesystem::path copy = folder / ".VormRuntime.new";
    std::filesystem::copy_file(VORM_RUNTIME_PROGRAM, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(copy, program);
    if (withUnitSpec) {
        std::filesystem::copy_file(VORM_UNITSPEC_FIXTURE, folder / "UnitSpec.xml",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return program;
}

ShellResult runShell(const std::string& command) {
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace vormtest
