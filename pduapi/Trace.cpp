/*
 * Builds prefixed trace lines and writes them to one file descriptor. A TraceText settles at its
 * creation whether its category passes; Trace::write then adds the group to the thread's innermost
 * TraceCall or, without one, writes it at once. A TraceCall empties its text into the file when it
 * ends or when a nested one starts. lock_ is taken before fileLock_, which alone guards the
 * descriptor. passes reads the settings without a lock, so open belongs before the first tracing
 * by other threads.
 */
#include "pduapi/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pduapi/Format.h"

namespace zorvpdu {

namespace {

constexpr auto LockWait = std::chrono::milliseconds(5000);

// With several bits set the first match wins: 0x06 is tagged "SOCKET ".
const char* tagOf(uint32_t category) {
    if (category & TraceDpdu) return "DPDU   ";
    if (category & TraceSocket) return "SOCKET ";
    if (category & TraceDebug) return "DEBUG  ";
    return "";
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// The innermost exported call of the thread; trivially destructible, so that the library can
// still be unloaded while threads that called it live on.
thread_local TraceCall* currentCall = nullptr;

// The thread id of the prefix, asked once per thread (and again in a forked child).
thread_local pid_t threadId = 0;

void forgetThreadId() { threadId = 0; }

pid_t cachedThreadId() {
    // A forked child inherits the cached id of its parent thread, so the child handler sets it
    // back to 0, which means not asked yet.
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &forgetThreadId) == 0;
    (void)registered;
    if (threadId == 0) threadId = ::gettid();
    return threadId;
}

// A write may take only part of the text; the loop goes on with the rest and repeats a call
// interrupted by a signal.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int openFile(const std::string& path, int mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
}

// The decimal digits of a number, at least eight, zero padded.
char* putPadded(char* out, unsigned long value) {
    // Room for the 20 digits of the largest 64-bit value. The digits arrive lowest first and are
    // copied out in reverse: 1234 becomes "00001234", and 0 becomes eight zeros.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = n; pad < 8; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

std::string dateTimeText(const std::tm& t) {
    return format("%02d/%02d/%02d %02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

}  // namespace

TraceText::TraceText(const Trace& trace, uint32_t category)
    : trace_(trace), category_(category), enabled_(trace.passes(category)) {}

TraceText& TraceText::line(std::string_view text) {
    if (enabled_) {
        trace_.appendPrefix(text_, category_);
        text_ += text;
    }
    return *this;
}

TraceText& TraceText::piece(std::string_view text) {
    if (enabled_) text_ += text;
    return *this;
}

TraceCall::TraceCall() : outer_(currentCall) {
    // Written before this call collects anything, which keeps the file in the order of events.
    if (outer_) outer_->flush();
    currentCall = this;
}

TraceCall::~TraceCall() {
    currentCall = outer_;
    flush();
}

void TraceCall::flush() {
    if (!trace_ || text_.empty()) return;
    trace_->writeNow(text_);
    text_.clear();
}

Trace::Trace() { clock_.start(); }

Trace::~Trace() { close(false); }

std::string Trace::datedPath(const std::string& logPath, int year, int month, int day) {
    const std::size_t slash = logPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The search starts after the last slash, so a dot in a folder name does not cut the path:
    // "/var/log.d/pdu.api.log" on 5 March 2024 gives "/var/log.d/pdu_240305.txt".
    const std::size_t dot = logPath.find('.', nameStart);
    const std::string base = dot == std::string::npos ? logPath : logPath.substr(0, dot);
    return format("%s_%02d%02d%02d.txt", base.c_str(), year % 100, month, day);
}

void Trace::open(const TraceSettings& settings) {
    std::lock_guard held(fileLock_);
    settings_ = settings;
    const std::tm now = localNow();
    std::string first;
    // An open file is kept, while the new settings, log flags included, already apply.
    if (fd_ >= 0) return;
    if (settings.logFlags & TraceDatedFile) {
        path_ = datedPath(settings.logPath, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
        fd_ = openFile(path_, O_APPEND);
        first = "load dll " + dateTimeText(now) + "\n";
    } else {
        path_ = settings.logPath;
        fd_ = openFile(path_, O_TRUNC);
    }
    if (fd_ < 0) return;
    first += settings.pc64Bits ? "--- PC 64 bits ---\n" : "--- PC 32 bits ---\n";
    writeAll(fd_, first);
}

void Trace::close(bool writeUnloadLine) {
    // After 5000 ms closing goes ahead without this lock; fileLock_ still keeps a running write
    // away from the descriptor.
    std::unique_lock held(lock_, LockWait);
    std::lock_guard file(fileLock_);
    if (fd_ < 0) return;
    if (writeUnloadLine) writeAll(fd_, "unload dll " + dateTimeText(localNow()) + "\n");
    ::close(fd_);
    fd_ = -1;
}

bool Trace::isOpen() const {
    std::lock_guard held(fileLock_);
    return fd_ >= 0;
}

bool Trace::passes(uint32_t category) const {
    // Flags 0x05 let category 0x01 or 0x05 pass, but not 0x06, whose bit 0x02 is missing.
    return category != 0 && (settings_.logFlags & category) == category && isOpen();
}

// The cut to 32 bits makes the number start again at 0 after about 49.7 days.
uint32_t Trace::milliseconds() const {
    if (clock_.running()) return static_cast<uint32_t>(clock_.elapsedMicroseconds() / 1000);
    return static_cast<uint32_t>(CHiResClock::nowMicroseconds() / 1000);
}

std::string Trace::prefix(uint32_t category) const {
    std::string text;
    appendPrefix(text, category);
    return text;
}

void Trace::appendPrefix(std::string& text, uint32_t category) const {
    // "%08lu (thr:%08lu) " and the tag, without a printf pass per line.
    char buffer[64];
    // Two numbers of at most 20 digits and 8 fixed characters need 48 of the 64 bytes.
    char* end = buffer;
    end = putPadded(end, milliseconds());
    std::memcpy(end, " (thr:", 6);
    end = putPadded(end + 6, static_cast<unsigned long>(cachedThreadId()));
    *end++ = ')';
    *end++ = ' ';
    text.append(buffer, static_cast<std::size_t>(end - buffer));
    text += tagOf(category);
}

void Trace::writeRaw(std::string_view text) {
    std::lock_guard held(fileLock_);
    if (fd_ < 0 || text.empty()) return;
    writeAll(fd_, text);  // a file that fills up or fails loses the text silently
}

void Trace::writeNow(std::string_view text) {
    std::unique_lock held(lock_, LockWait);  // written also when the lock was not had
    writeRaw(text);
}

void Trace::write(const TraceText& group) {
    if (!group.enabled() || group.text().empty()) return;
    // A call collects for one Trace only, the first that writes in it; groups of another Trace go
    // straight to their file.
    if (TraceCall* call = currentCall; call && (!call->trace_ || call->trace_ == this)) {
        call->trace_ = this;
        call->text_ += group.text();
        return;
    }
    writeNow(group.text());
}

void Trace::line(uint32_t category, std::string_view text) {
    TraceText group(*this, category);
    if (!group.enabled()) return;
    write(group.line(text));
}

void Trace::socketData(uint32_t category, std::string_view data, bool sent) {
    TraceText group(*this, category);
    if (!group.enabled()) return;
    std::string record;
    if (sent) {
        record = ">>" + std::string(data);
    } else {
        // Without a carriage return the whole block is taken; "abc\r\ndef" is recorded as "<<abc"
        // and a line feed.
        const std::size_t cr = data.find('\r');
        record = "<<" + std::string(data.substr(0, cr)) + "\n";
    }
    // Standard output may carry a client's extension frames: the echo goes to standard error.
    if (settings_.activePrint) std::fputs(record.c_str(), stderr);
    write(group.line(record));
}

}  // namespace zorvpdu
