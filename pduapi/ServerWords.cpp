/*
 * Carries the text a started program writes into a pipe over to the trace, line by line. The
 * constructor makes the pipe, and started() must follow the launch, since end of input shows only
 * once this process has closed its own write end. After that relay() and ended() poll and pass the
 * work to take(), which gathers bytes in pending_ across reads. A closed read_ is the shared sign
 * that nothing more will come.
 */
#include "pduapi/ServerWords.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/text/Utf8.h"

namespace zorvpdu {

ServerWords::ServerWords(Trace& trace) : trace_(trace) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    ::fcntl(read_.get(), F_SETFL, O_NONBLOCK);  // the program's end stays blocking
}

void ServerWords::started(bool launched) {
    write_.reset();
    if (launched) return;
    while (read_.get() >= 0) take(false);
}

void ServerWords::relay(std::chrono::milliseconds pause) {
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + pause;
    if (read_.get() < 0) {
        std::this_thread::sleep_until(end);
        return;
    }
    // The timeout is rounded up because 0.4 ms left would otherwise become 0 and make the loop
    // spin until the end.
    for (auto now = steady_clock::now(); now < end && read_.get() >= 0; now = steady_clock::now()) {
        pollfd p{read_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count())) > 0)
            take();
    }
}

bool ServerWords::ended() {
    // What is there now, but never for long: a program may write without end.
    for (int reads = 0; reads < 64 && read_.get() >= 0; ++reads) {
        pollfd p{read_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        take();
    }
    return read_.get() < 0;
}

void ServerWords::take(bool traceEnd) {
    char buffer[512];
    const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    // An empty pipe normally just means later. With traceEnd false it falls through to the closing
    // branch, which is what ends the loop in started().
    if (n < 0 && errno == EAGAIN && traceEnd) return;
    if (n <= 0) {
        if (!pending_.empty()) traceLine(pending_);
        pending_.clear();
        if (traceEnd) trace_.line(TraceDpdu, "launchClient ZORV_EMB ended\n");
        read_.reset();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
            traceLine(pending_);
            pending_.clear();
        } else if (pending_.size() < MaxLine) {
            pending_ += buffer[i];
        }
    }
}

void ServerWords::traceLine(const std::string& line) {
    if (traced_ == MaxLines) trace_.line(TraceDpdu, "launchClient (further lines not traced)\n");
    if (traced_ >= MaxLines) {
        traced_ = MaxLines + 1;
        return;
    }
    ++traced_;
    std::string text = line;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    trace_.line(TraceDpdu, "launchClient " +
                               std::string(vorm::text::utf8Prefix(vorm::text::validUtf8(text), MaxLine)) + "\n");
}

}  // namespace zorvpdu
