/*
 * Starts a program on three pipes and collects what it answers while the test sends requests.
 * Messages reach the Inbox through the link, and a thread of the harness's own adds the standard
 * error to it. The waiting methods sleep on the Inbox's one condition variable and check their own
 * condition at each wake. The program is reaped once and its wait status kept, so its end can be
 * asked for repeatedly and in different forms.
 */
#include "testsupport/ExtensionHarness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "extension/ResponseQueue.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"

extern char** environ;

namespace vormtest {

// What the program sent and wrote on its standard error, shared with the reader threads.
class ExtensionHarness::Inbox : public vormextension::ExtensionResponseInterface {
public:
    bool OnResponse(const COtxValue& message) override {
        std::lock_guard guard(lock);
        messages.push_back(message);
        changed.notify_all();
        return true;
    }
    void OnEnd(const std::string& reason) override {
        std::lock_guard guard(lock);
        endReason = reason;
        outputEnded = true;
        changed.notify_all();
    }

    // Guards the fields below, and also linkClosed_ and endTold_ of the harness.
    mutable std::mutex lock;
    std::condition_variable changed;
    // Only ever appended to, so an index that waitFor returned stays valid after the lock is
    // released.
    std::vector<COtxValue> messages;
    std::string errors;
    std::string endReason;  // why reading the output stopped
    bool outputEnded = false;
    bool errorEnded = false;
};

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the pipe ends themselves out of the program, which gets just the
        // dup2 copies. If it inherited the write end of its own input, it would never see that
        // input end.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
};

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// An override takes the place of the inherited entry of the same name: A=1, B=2 with the override
// A=3 gives B=2, A=3. An override can empty a variable but not remove it.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides) replaced = replaced || nameOf(o) == nameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unchanged. The null at the end is the terminator that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ExtensionHarness::ExtensionHarness(const std::string& program, Options options)
    : program_(program), inbox_(std::make_shared<Inbox>()) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envText = environmentWith(options.environment);
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The program has its own copies by now, so the parent gives up the child's ends. While it
    // still held a write end, reading that pipe would never come to an end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    // A constructor that throws runs no destructor, so the remaining ends are closed here.
    if (rc != 0) {
        ::close(in.write);
        ::close(out.read);
        ::close(err.read);
        throw std::runtime_error("Cannot start " + program + ": " + std::strerror(rc));
    }
    channel_ = std::make_shared<VormUtil::CCommFd>(out.read, in.write);
    link_ = std::make_unique<vormextension::ExtensionInterfaceImpl>(inbox_, channel_, std::move(options.frameObserver));
    errorReader_ = std::thread([this, fd = err.read] { readErrors(fd); });
}

ExtensionHarness::~ExtensionHarness() {
    closeInput();
    // A child not yet reaped keeps its pid, so the signal cannot hit another process. The test for
    // a positive pid matters because kill with -1 addresses every process it may signal.
    if (!reap(Deadline) && pid_ > 0) {
        ::kill(pid_, SIGKILL);  // our own child, gone astray
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    link_.reset();
    // Returns once the last write end of the standard error is closed. Without the join,
    // destroying the running thread object would call std::terminate.
    errorReader_.join();
}

void ExtensionHarness::request(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    if (parameters.Type() != OTX::EmptyType) {
        link_->request(name, id, parameters);
        return;
    }
    send(COtxMap(OTX::ValueMap{{COtxString("request"), COtxString(name)}, {COtxString("id"), id}}));
}

void ExtensionHarness::send(const COtxValue& message) { link_->sendMessage(message); }

void ExtensionHarness::sendFrame(const std::string& payload) { link_->sendFrame(payload); }

void ExtensionHarness::sendRaw(const std::string& bytes) { link_->sendRaw(bytes); }

void ExtensionHarness::closeInput() { link_->endRequests(); }

void ExtensionHarness::closeLink() {
    {
        // Set before the disconnect, so that a waitFor woken by the end of the output already sees
        // that it was meant.
        std::lock_guard lock(inbox_->lock);
        linkClosed_ = true;
    }
    if (channel_->isConnected()) channel_->disconnect();
}

// pred runs with the Inbox locked, so it must not call methods such as responses(), which take the
// same lock.
long ExtensionHarness::waitFor(const std::function<bool(const COtxValue&)>& pred, std::size_t from) {
    std::unique_lock lock(inbox_->lock);
    long found = -1;
    inbox_->changed.wait_for(lock, Deadline, [&] {
        const std::vector<COtxValue>& messages = inbox_->messages;
        // The messages are searched before outputEnded is looked at, so a match that came just
        // before the end still counts.
        for (std::size_t i = from; i < messages.size(); ++i) {
            if (pred(messages[i])) {
                found = static_cast<long>(i);
                return true;
            }
        }
        return inbox_->outputEnded;
    });
    const bool early = found < 0 && inbox_->outputEnded && !linkClosed_ && !endTold_;
    // Marked under the lock, so that only one of several waiting threads tells the end. The lock
    // must then go, because tellEarlyEnd takes it again.
    endTold_ = endTold_ || early;
    lock.unlock();
    if (early) tellEarlyEnd();
    return found;
}

void ExtensionHarness::tellEarlyEnd() {
    std::string reason;
    {
        std::lock_guard lock(inbox_->lock);
        reason = inbox_->endReason;
    }
    // Output that could not be read leaves the program running: no wait for its end then.
    const bool closed = reason == "Remote end closed";
    const std::string end = endText(closed ? Deadline : std::chrono::milliseconds(0));
    std::string errors;
    // A program that has ended lets errorText wait for the rest of its standard error. One still
    // running may keep it open, so what has come so far must do.
    if (reaped_) {
        errors = errorText();
    } else {
        std::lock_guard lock(inbox_->lock);
        errors = inbox_->errors;
    }
    std::string text = program_ + ": its output ended before the message waited for (" + reason + "); " + end +
                       "; its standard error:\n" + errors;
    if (text.back() != '\n') text += '\n';
    std::cerr << text << std::flush;
}

COtxValue ExtensionHarness::finalResponse(const COtxValue& id) {
    const long i = waitFor([&](const COtxValue& m) {
        return vormextension::isFinalResponse(m) &&
               OTX::GetOptionalParameter(m, "id", COtxValue(), OTX::EmptyType) == id;
    });
    if (i < 0) return COtxValue();
    std::lock_guard lock(inbox_->lock);
    return inbox_->messages[static_cast<std::size_t>(i)];
}

std::vector<COtxValue> ExtensionHarness::responsesOf(const COtxValue& id) const {
    std::vector<COtxValue> result;
    std::lock_guard lock(inbox_->lock);
    for (const COtxValue& m : inbox_->messages) {
        if (m.Type() == OTX::MapType && OTX::GetOptionalParameter(m, "id", COtxValue(), OTX::EmptyType) == id) {
            result.push_back(m);
        }
    }
    return result;
}

std::vector<COtxValue> ExtensionHarness::responses() const {
    std::lock_guard lock(inbox_->lock);
    return inbox_->messages;
}

bool ExtensionHarness::reap(std::chrono::milliseconds deadline) {
    // waitpid yields a child's status only once, so later calls must rely on reaped_ and status_.
    // WNOHANG returns 0 while the program runs, which makes the poll go on.
    if (!reaped_) reaped_ = vormtest::waitFor([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, deadline);
    return reaped_;
}

int ExtensionHarness::waitForExit(std::chrono::milliseconds deadline) {
    if (!reap(deadline)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string ExtensionHarness::endText(std::chrono::milliseconds deadline) {
    if (!reap(deadline)) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    const int signal = WTERMSIG(status_);
    return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

std::string ExtensionHarness::errorText() {
    std::unique_lock lock(inbox_->lock);
    inbox_->changed.wait_for(lock, Deadline, [this] { return inbox_->errorEnded; });
    return inbox_->errors;
}

void ExtensionHarness::readErrors(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked only after the read, so that a read that blocks does not hold up the other
        // threads.
        std::lock_guard lock(inbox_->lock);
        inbox_->errors.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::lock_guard lock(inbox_->lock);
    inbox_->errorEnded = true;
    inbox_->changed.notify_all();
}

}  // namespace vormtest
