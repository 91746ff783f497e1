/*
 * Moves bytes over a read and a write descriptor, which may be the same number. A read waits in
 * poll on both its descriptor and an eventfd, so that another thread can end it. Each read or
 * write holds a UseScope that counts it; a close asked for meanwhile is only noted, and
 * closeDeferred carries it out once the counts allow. The mutex guards this bookkeeping and is not
 * held during the transfers. Options set before connect are queued and applied by it.
 */
#include "util/CComm.h"

#include <cerrno>
#include <climits>
#include <linux/sockios.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/SocketSupport.h"

namespace VormUtil {

namespace ss = socketsupport;

namespace {

// One system call moves at most this many bytes, so that the count fits the signed result.
uint32_t clampLength(uint32_t length) {
    // A request for 3000000000 bytes is passed on as 2147483647; the remainder is left to further
    // rounds of writeAll or readAll.
    return length > static_cast<uint32_t>(INT32_MAX) ? static_cast<uint32_t>(INT32_MAX) : length;
}

}  // namespace

CComm::CComm() : CComm(-1, -1) {}

CComm::CComm(int32_t readDescriptor, int32_t writeDescriptor) : readFd_(readDescriptor), writeFd_(writeDescriptor) {
    // Non-blocking, so that a thread whose wake-up another thread has already consumed gets an
    // error from the read and polls again instead of hanging.
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) throw std::runtime_error("Failed to create semaphore");
}

CComm::~CComm() {
    if (connected_.load()) disconnectSteps();
    // The channel owns its descriptors, also when it was never connected. No thread can be
    // inside a read or write any more.
    std::lock_guard lock(mutex_);
    if (writeFd_ >= 0 && writeFd_ != readFd_) ::close(writeFd_);
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = writeFd_ = -1;
    ::close(cancelFd_);
}

void CComm::connect() {
    if (connected_.load()) throw std::runtime_error("Already connected");
    // Options go first, so that a refused option throws while the channel is still unconnected.
    applyPendingOptions();
    setConnected(true);
}

void CComm::disconnect() {
    if (!connected_.load()) throw std::runtime_error("Not connected");
    disconnectSteps();
}

void CComm::disconnectSteps() {
    // Cleared first so that no new read or write can enter. The cancel then wakes a waiting read,
    // whose UseScope does the deferred close as it leaves.
    setConnected(false);
    closeWriteDescriptor();
    cancel();
    closeReadDescriptor();
}

void CComm::writeAll(uint32_t length, const void* bytes) {
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Each round is a write with its own UseScope, so a disconnect between rounds ends the loop
    // with "Not connected".
    uint32_t done = 0;
    while (done < length) done += static_cast<uint32_t>(write(length - done, p + done));
}

int32_t CComm::write(uint32_t length, const void* bytes) {
    UseScope scope(*this, Side::Write);
    const int32_t count = rawWrite(length, bytes);
    if (count == 0) throw std::runtime_error("Remote end closed");
    return count;
}

void CComm::readAll(uint32_t length, void* buffer) {
    if (length == 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) done += static_cast<uint32_t>(read(length - done, p + done));
}

int32_t CComm::read(uint32_t length, void* buffer) { return readCancellable(length, buffer); }

int32_t CComm::readCancellable(uint32_t length, void* buffer) {
    UseScope scope(*this, Side::Read);
    // Waits before reading, because a thread blocked in the read call itself would not notice the
    // eventfd.
    waitReadable(readDescriptor());
    const int32_t count = rawRead(length, buffer);
    if (count == 0) throw std::runtime_error("Remote end closed");
    return count;
}

void CComm::waitReadable(int fd) {
    // poll ignores a negative descriptor, so going on would wait for a cancel alone.
    if (fd < 0) return;  // no descriptor: the read itself reports it
    for (;;) {
        pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            ss::throwUnsigned("Wait Failed, Error: ", errno);
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(cancelFd_, &count, sizeof count) == sizeof count) {
                throw std::runtime_error("Cancelled");
            }
            continue;  // taken by another thread in the meantime
        }
        if (fds[0].revents != 0) throw std::runtime_error("Unexpected event");
        if (fds[1].revents != 0) return;  // data, end of file, error: the read tells which
    }
}

void CComm::waitWritable(int fd) {
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            ss::throwUnsigned("Wait Failed, Error: ", errno);
        }
        return;
    }
}

// The count stays until a wait takes it: a cancel given while no read waits ends the next one, and
// two such cancels add up to 2 but end only one wait.
void CComm::cancel() {
    const uint64_t one = 1;
    // The counter never comes near its maximum: each read clears it whole.
    while (::write(cancelFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CComm::setOption(int32_t level, int32_t name, const void* value, int32_t valueLength) {
    if (connected_.load()) {
        applyOption(level, name, value, valueLength);
        return;
    }
    PendingOption option;
    option.level = level;
    option.name = name;
    option.length = valueLength;
    if (valueLength > 0 && value) {
        const auto* p = static_cast<const uint8_t*>(value);
        // A copy, since the caller's memory may be gone by the time connect applies the option.
        option.value.assign(p, p + valueLength);
    }
    options_.push_back(std::move(option));
}

void CComm::applyPendingOptions() {
    try {
        while (!options_.empty()) {
            // Taken from the back: options set as A, B, C are applied as C, B, A. Each is removed
            // only once accepted, and the first failure drops all that remain.
            PendingOption& last = options_.back();
            applyOption(last.level, last.name, last.value.data(), last.length);
            options_.pop_back();
        }
    } catch (...) {
        clearPendingOptions();
        throw;
    }
}

void CComm::clearPendingOptions() {
    while (!options_.empty()) options_.pop_back();
}

void CComm::applyOption(int32_t, int32_t, const void*, int32_t) { throw std::runtime_error("Options not supported"); }

int32_t CComm::rawWrite(uint32_t length, const void* bytes) {
    return retryCall(Side::Write, length, [bytes](int fd, size_t n) { return ::write(fd, bytes, n); });
}

int32_t CComm::rawRead(uint32_t length, void* buffer) {
    return retryCall(Side::Read, length, [buffer](int fd, size_t n) { return ::read(fd, buffer, n); });
}

int32_t CComm::retryCall(Side side, uint32_t length, const SystemCall& call) {
    // Fetched once for all rounds; the UseScope held by read and write keeps this number from
    // being closed meanwhile.
    const int fd = side == Side::Read ? readDescriptor() : writeDescriptor();
    length = clampLength(length);
    for (;;) {
        const ssize_t n = call(fd, length);
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ss::throwUnsigned("Error: ", errno);
        // Wait, never spin; the read side's wait is cancellable like the one before the read.
        if (side == Side::Read)
            waitReadable(fd);
        else
            waitWritable(fd);
    }
}

CComm::UseScope::UseScope(CComm& channel, Side side)
    : channel_(channel), users_(side == Side::Read ? channel.readers_ : channel.writers_) {
    // The connected test and the count share the lock that setConnected takes, so a disconnect
    // either finds this user counted or has it turned away.
    std::lock_guard lock(channel_.mutex_);
    if (!channel_.connected_.load()) throw std::runtime_error("Not connected");
    ++users_;
}

CComm::UseScope::~UseScope() {
    std::lock_guard lock(channel_.mutex_);
    --users_;
    channel_.closeDeferred();
}

void CComm::closeWriteDescriptor() {
    std::lock_guard lock(mutex_);
    if (writeFd_ >= 0) closeWritePending_ = true;
    closeDeferred();
}

void CComm::closeWriting() {
    {
        // This scope must end before closeWriteDescriptor below, which locks the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (writeFd_ >= 0 && writeFd_ == readFd_) {
            ::shutdown(writeFd_, SHUT_WR);
            return;
        }
    }
    closeWriteDescriptor();
}

uint32_t CComm::unacknowledgedBytes() const {
    std::lock_guard lock(mutex_);
    struct stat status {};
    if (writeFd_ < 0 || ::fstat(writeFd_, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    int count = 0;
    if (::ioctl(writeFd_, SIOCOUTQ, &count) != 0 || count < 0) return 0;
    return static_cast<uint32_t>(count);
}

bool CComm::readerGone() const {
    std::lock_guard lock(mutex_);
    if (writeFd_ < 0) return false;
    // No events are asked for: poll reports POLLERR and POLLHUP regardless, and the zero timeout
    // keeps it from blocking.
    pollfd pfd{writeFd_, 0, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP)) != 0;
}

void CComm::closeReadDescriptor() {
    std::lock_guard lock(mutex_);
    if (readFd_ >= 0) closeReadPending_ = true;
    closeDeferred();
}

// With socket 7 on both sides and a read in progress, the write step sets writeFd_ to -1 and
// leaves 7 open; when the reader leaves, the read step closes 7. With a write in progress instead,
// both steps wait for the writer, whose leaving runs them in this order.
void CComm::closeDeferred() {
    if (closeWritePending_ && writers_ == 0) {
        if (writeFd_ >= 0 && writeFd_ != readFd_) ::close(writeFd_);
        writeFd_ = -1;  // a shared socket number is closed with the read side
        closeWritePending_ = false;
    }
    if (closeReadPending_ && readers_ == 0 && (readFd_ != writeFd_ || writers_ == 0)) {
        if (readFd_ >= 0 && readFd_ != writeFd_) ::close(readFd_);
        if (readFd_ == writeFd_) {
            // Same number still held as write descriptor (its close is not asked for yet):
            // close it once; both sides become -1.
            if (readFd_ >= 0) ::close(readFd_);
            writeFd_ = -1;
        }
        readFd_ = -1;
        closeReadPending_ = false;
    }
}

void CComm::setConnected(bool connected) {
    std::lock_guard lock(mutex_);
    connected_.store(connected);
}

// Replaces the numbers without closing the old ones, and drops close requests that were meant for
// those.
void CComm::setDescriptors(int32_t readDescriptor, int32_t writeDescriptor) {
    std::lock_guard lock(mutex_);
    readFd_ = readDescriptor;
    writeFd_ = writeDescriptor;
    closeReadPending_ = closeWritePending_ = false;
}

int32_t CComm::readDescriptor() const {
    std::lock_guard lock(mutex_);
    return readFd_;
}

int32_t CComm::writeDescriptor() const {
    std::lock_guard lock(mutex_);
    return writeFd_;
}

}  // namespace VormUtil
