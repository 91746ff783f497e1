// vorm-send-request [--time-limit SECONDS] <program> [arguments] -- <request-json> [<request-json> ...]
// Starts an extension program on pipes, sends it the requests one after another (each once the
// one before has had its final response), prints each response message's JSON on a line of its
// own up to the last request's final "Success" or "Fail", then ends the program's input and
// waits for it to end. A "Fail" ends the series. The whole exchange, the program's end included,
// may take SECONDS (default DefaultTimeLimitSeconds, above the longest wait a request may have: a
// device detection polls for up to 180 s); then the program is killed, and waited for, before
// this tool ends. Exit code 0 when every request succeeded, 1 on a "Fail", 2 otherwise.
// Output that cannot be written (a reader that went away, a full disk) ends the tool at once with
// exit code 2: it ends its link to the program before it takes another message, so that the
// program's further responses are not delivered (a clearing "GetLog" then deletes nothing).
// Messages are taken from the link one at a time, as they are printed. Output that is not
// frames of messages (a stray line of text, a length too large or not matching its frame, a
// frame that is no message) ends the exchange with the reader's reason and the first bytes that
// did not fit, exit code 2.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/text/Hex.h"
#include "util/FrameFormat.h"

namespace {

constexpr unsigned DefaultTimeLimitSeconds = 600;
constexpr const char* TimeLimitOption = "--time-limit";

// Grace beyond the time limit after which the alarm ends the tool wherever it waits.
constexpr unsigned BackstopSeconds = 5;

// The started program, which this tool reaps itself, so that its pid stays its own until then.
std::atomic<pid_t> program{-1};
// Said at the time limit, made before the alarm is set.
std::string timeLimitText;

// The backstop for a wait the main thread cannot bound itself. Runs on the main thread only (the
// other threads block SIGALRM), never once the program has been reaped: only async-signal-safe
// calls.
void onAlarm(int) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, timeLimitText.data(), timeLimitText.size());
    const pid_t pid = program.load();
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::_exit(2);
}

void setAlarmBlocked(bool blocked) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &alarm, nullptr);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 1 while any is left; 0 once it has passed.
long long leftUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

// How the program ended: by itself in time (else it was killed), with its wait status.
struct ProgramEnd {
    bool byItself = false;
    int status = 0;
};

// Waits for the program to end until deadline, killing it then. Reaps it with the alarm blocked
// and cancelled, so that the alarm never kills a pid that is no longer the program's.
ProgramEnd endProgram(Clock::time_point deadline) {
    const pid_t pid = program.load();
    bool ended = false;
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch >= 0) {
        pollfd fd{watch, POLLIN, 0};
        for (long long left; !ended && (left = leftUntil(deadline)) > 0;) {
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min(left, 60000LL)));
            if (ready < 0 && errno != EINTR) break;
            ended = ready > 0;
        }
        ::close(watch);
    }
    if (!ended) ::kill(pid, SIGKILL);
    setAlarmBlocked(true);
    ::alarm(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    program.store(-1);
    return {ended, status};
}

// "exit code N" or "signal N (name)" of a wait status.
std::string endOf(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

// Bytes as a quoted text that shows each of them: printable ASCII as it is, the rest escaped.
std::string shown(const std::string& bytes, std::size_t max) {
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            text += "\\x" + vorm::text::hexText(std::span<const uint8_t>(&c, 1), true);
        }
    }
    text += '"';
    if (bytes.size() > max) text += "...";
    return text;
}

// Why the output, whose first unread bytes are given, could not be read, from the reader's reason.
std::string unreadable(const std::string& reason, const std::string& unread) {
    if (reason == "Invalid length" && unread.size() >= VormUtil::FrameHeaderSize) {
        const uint32_t length = VormUtil::decodeFrameLength(reinterpret_cast<const uint8_t*>(unread.data()));
        return "a frame length of " + std::to_string(length) + " bytes, more than the " +
               std::to_string(VormUtil::FrameBufferCapacity - 1) + " a frame may hold";
    }
    if (reason == "Remote end closed") return "the output ended inside a frame, shorter than its length says";
    return "a frame that is no message: " + reason;
}

int usage() {
    std::cerr << "Usage: vorm-send-request [" << TimeLimitOption
              << " SECONDS] <program> [arguments] -- <request-json> [<request-json> ...]\n";
    return 2;
}

// A whole number of seconds from 1 to a day, or 0 when text is none.
unsigned parseSeconds(const char* text) {
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 86400) return 0;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    return value <= 86400 ? static_cast<unsigned>(value) : 0;
}

// Copies the program's standard error to ours up to its end, or, once stop becomes readable (the
// program has ended), up to what is there: a process the program left behind may hold it open.
void copyErrors(int fd, int stop) {
    char buffer[4096];
    bool stopping = false;
    for (;;) {
        if (!stopping) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0 && fds[0].revents == 0) {
                stopping = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), stderr);
    }
    ::close(fd);
}

// Writes the text and a line feed to standard output, unbuffered, waiting while an output that
// does not block is full: 0, or the error number of the write that failed.
int printLine(std::string text) {
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        if (n <= 0) return n < 0 ? errno : EIO;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A standard descriptor that is closed is held by /dev/null, so that no pipe made later takes its
// number; standard output then refuses every write (opened for reading), like the closed one.
void holdStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    holdStandardDescriptors();
    vorm::platform::ignoreSigpipe();
    int first = 1;  // the program's place
    unsigned timeLimit = DefaultTimeLimitSeconds;
    if (argc > 1 && std::strcmp(argv[1], TimeLimitOption) == 0) {
        timeLimit = argc > 2 ? parseSeconds(argv[2]) : 0;
        if (timeLimit == 0) {
            std::cerr << "vorm-send-request: " << TimeLimitOption << " takes a number of seconds from 1 to 86400\n";
            return usage();
        }
        first = 3;
    }
    int separator = -1;
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            separator = i;
            break;
        }
    }
    if (separator < first + 1 || separator == argc - 1) return usage();

    std::vector<COtxValue> requests;
    std::vector<COtxValue> ids;
    for (int i = separator + 1; i < argc; ++i) {
        COtxValue request;
        if (!OTX::FromJSON(argv[i], request) || request.Type() != OTX::MapType) {
            std::cerr << "vorm-send-request: the request is not a JSON object: " << request << "\n";
            return 2;
        }
        try {
            OTX::GetParameter(request, "request", OTX::StringType);
            ids.push_back(OTX::GetParameter(request, "id", OTX::EmptyType));
        } catch (const std::exception& e) {
            std::cerr << "vorm-send-request: " << e.what() << "\n";
            return 2;
        }
        requests.push_back(request);
    }

    // The program and its arguments reach it unchanged, blanks and quotes included.
    const std::vector<std::string> args(argv + first + 1, argv + separator);
    // Room for one message: the link is read no further ahead of the output than that.
    auto queue = std::make_shared<vormextension::ResponseQueue>(1);
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link;
    int errorOutput = -1;
    // Threads started from here on keep the alarm blocked: it interrupts the main thread only.
    setAlarmBlocked(true);
    vorm::platform::SpawnOptions reapedHere;
    reapedHere.reapedByCaller = true;
    try {
        link = vormextension::ExtensionInterfaceImpl::start(queue, vorm::platform::programForPath(argv[first]), args,
                                                            &errorOutput, reapedHere);
    } catch (const std::system_error& e) {
        std::cerr << "vorm-send-request: cannot start " << argv[first] << ": " << e.code().message() << "\n";
        return 2;
    } catch (const std::exception&) {
        std::cerr << "vorm-send-request: cannot start " << argv[first] << "\n";
        return 2;
    }
    // Answers waiting in the pipe count as delivered to the program: keep that to a page.
    link->limitAnswerRoom(4096);
    program.store(link->process());
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeLimit);
    int programEnded[2];
    if (::pipe2(programEnded, O_CLOEXEC) != 0) {
        std::cerr << "vorm-send-request: cannot make a pipe\n";
        link.reset();
        endProgram(Clock::now());
        return 2;
    }
    std::thread errors(copyErrors, errorOutput, programEnded[0]);
    const std::string name = argv[first];
    timeLimitText = "vorm-send-request: no final response in time; ended " + name + "\n";
    std::signal(SIGALRM, onAlarm);
    ::alarm(timeLimit + BackstopSeconds);
    setAlarmBlocked(false);

    int result = 2;
    std::size_t next = 0;  // the request to send once the one before is answered
    // A request that cannot be sent is told once it is known whether the program ended.
    std::string sendFailure;
    auto sendNext = [&] {
        try {
            link->sendMessage(requests[next]);
        } catch (const std::exception& e) {
            sendFailure = e.what();
        }
    };
    sendNext();
    COtxValue message;
    bool answered = false;
    bool inTime = true;
    int outputError = 0;
    for (;;) {
        const long long left = leftUntil(deadline);
        if (left == 0 || !queue->pop(message, std::chrono::milliseconds(left))) {
            inTime = queue->endReason().has_value();  // else no message came in time
            break;
        }
        outputError = printLine(message.ToJSON().String());
        if (outputError != 0) break;
        if (!vormextension::isFinalResponse(message)) continue;
        try {
            if (!(OTX::GetParameter(message, "id", OTX::EmptyType) == ids[next])) continue;
        } catch (const std::exception&) {
            continue;
        }
        const bool success = OTX::GetParameter(message, "type", OTX::StringType).String() == "Success";
        if (success && ++next < requests.size()) {
            sendNext();
            continue;
        }
        // Done: the program's end is waited for below, not the end of its output, which a
        // process it left behind may hold open.
        answered = true;
        result = success ? 0 : 1;
        break;
    }
    if (outputError != 0) {
        // No other message is taken: the link ends below, and what the program sends from then on
        // is not delivered.
        std::cerr << "vorm-send-request: cannot write the output: " << std::strerror(outputError) << "\n";
        result = 2;
    } else if (!inTime) {
        std::cerr << timeLimitText << std::flush;
    }
    // Its link ended without the final response: said with the program's end, once known.
    const bool unanswered = outputError == 0 && inTime && !answered;
    const std::string unread = unanswered ? link->unreadOutput() : "";
    link->endRequests();
    link.reset();
    const ProgramEnd end = endProgram(inTime ? deadline : Clock::now());
    if (!unread.empty()) {
        std::cerr << "vorm-send-request: cannot read the output of " << name << ": "
                  << unreadable(queue->endReason().value_or(""), unread) << "; the output from there: "
                  << shown(unread, vormextension::ExtensionInterfaceImpl::UnreadShown)
                  << " (standard output takes nothing but frames of messages)\n";
    } else if (unanswered && end.byItself) {
        std::cerr << "vorm-send-request: " << name << " ended without a final response: " << endOf(end.status) << "\n";
    } else if (unanswered) {
        if (!sendFailure.empty()) std::cerr << "vorm-send-request: cannot send the request: " << sendFailure << "\n";
        std::cerr << "vorm-send-request: no final response\n";
    }
    if (!end.byItself && inTime) {
        std::cerr << "vorm-send-request: " << name << " did not end in time; ended it\n";
        inTime = false;
    }
    ::close(programEnded[1]);
    errors.join();
    ::close(programEnded[0]);
    return inTime ? result : 2;
}
