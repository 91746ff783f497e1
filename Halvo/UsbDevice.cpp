#include "Halvo/UsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "Halvo/DeviceNotificationQueue.h"

namespace halvo {

using vorm::platform::UniqueFd;

namespace {
std::atomic<uint64_t> nextSerial{0};
}  // namespace

CUSBDevice::CUSBDevice(UniqueFd file, std::string path)
    : file_(std::move(file)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      path_(std::move(path)),
      serial_(nextSerial.fetch_add(1) + 1) {
    if (stop_.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    reader_ = std::thread([this] { ReadLoop(); });
}

CUSBDevice::~CUSBDevice() {
    Stop();
    queue_.Close();
}

void CUSBDevice::ReadLoop() {
    uint8_t buffer[ReadChunk];
    for (;;) {
        // A full queue holds the VCI back: nothing is read until a receive makes room.
        const std::size_t room = queue_.WaitForRoom();
        if (room == 0) return;  // stopping
        pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {file_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) return;
        const ssize_t n = ::read(file_.get(), buffer, std::min(sizeof buffer, room));
        if (n > 0) {
            if (!queue_.Push(buffer, static_cast<std::size_t>(n))) queue_.Push(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // the VCI's end is gone
    }
    // Unplugged or hung up: either way the VCI no longer serves this stream, and its clients hear
    // of it as a removal.
    CDeviceNotificationQueue::Instance().Append({DeviceNotification::Removal, path_, true, serial_});
    WaitForStop();
}

bool CUSBDevice::WaitForStop() {
    pollfd fd{stop_.get(), POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

uint32_t CUSBDevice::Write(const uint8_t* buffer, uint32_t length, uint32_t& sent) {
    sent = 0;
    std::lock_guard guard(fileLock_);
    if (file_.get() < 0 || stopping_) return 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    while (sent < length) {
        const ssize_t n = ::send(file_.get(), buffer + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 10;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 10;
        pollfd fd{file_.get(), POLLOUT, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return 10;
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP))) return 10;
    }
    return 0;
}

bool CUSBDevice::Serving() {
    std::lock_guard guard(fileLock_);
    if (file_.get() < 0 || stopping_) return false;
    pollfd fd{file_.get(), POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

std::size_t CUSBDevice::Queued() const { return queue_.Queued(); }

void CUSBDevice::Read(uint8_t* buffer, uint32_t size, uint32_t& received, uint32_t timeoutMs) {
    queue_.Take(buffer, size, received, timeoutMs);
}

bool CUSBDevice::Stop() {
    // The detach and the removal of an unplugged VCI may stop the device at once: the first joins
    // the read thread, the second waits for it and finds the stream closed.
    stopping_ = true;
    std::lock_guard stopGuard(stopLock_);
    if (reader_.joinable()) {
        const uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) != sizeof one) return false;
        queue_.Close();  // also wakes a read thread that waits for room
        reader_.join();
    }
    queue_.Close();
    std::lock_guard guard(fileLock_);
    if (file_.get() < 0) return false;
    file_.reset();
    return true;
}

}  // namespace halvo
