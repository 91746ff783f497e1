#include "NativeClient/renderer/ExtensionInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "util/FrameFormat.h"

namespace {

// What a held frame costs beyond its bytes, so that many empty frames reach the bound too.
constexpr size_t FrameOverhead = 64;

size_t cost(const std::string& frame) { return frame.size() + FrameOverhead; }

}  // namespace

ExtensionInput::ExtensionInput(int pipe) : pipe_(pipe), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_.get() < 0) throw std::runtime_error("Failed to create semaphore");
    // Writes never block: the thread waits for room in poll, where stop can wake it.
    const int flags = ::fcntl(pipe_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe_.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("Error: " + std::to_string(errno));
    writer_ = std::thread(&ExtensionInput::run, this);
}

ExtensionInput::~ExtensionInput() { stop(); }

bool ExtensionInput::push(const std::string& text) {
    std::string frame(VormUtil::FrameHeaderSize, '\0');
    VormUtil::encodeFrameLength(static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(frame.data()));
    std::lock_guard guard(lock_);
    if (!failure_.empty()) throw std::runtime_error(failure_);
    if (stopping_) throw std::runtime_error("Not connected");
    if (held_ + cost(frame) + text.size() > HeldLimit) return false;
    frame += text;
    held_ += cost(frame);
    frames_.push_back(std::move(frame));
    changed_.notify_one();
    return true;
}

size_t ExtensionInput::held() {
    std::lock_guard guard(lock_);
    return held_;
}

void ExtensionInput::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        changed_.notify_one();
    }
    const uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    std::lock_guard stopping(stopLock_);
    if (writer_.joinable()) writer_.join();
    pipe_.reset();
}

void ExtensionInput::run() {
    for (;;) {
        const std::string* frame = nullptr;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] { return stopping_ || !frames_.empty(); });
            if (stopping_) return;
            // Only this thread removes frames, and adding one keeps the others in place.
            frame = &frames_.front();
        }
        try {
            if (!writeFrame(*frame)) return;
        } catch (const std::exception& e) {
            std::lock_guard guard(lock_);
            failure_ = e.what();
            frames_.clear();
            held_ = 0;
            return;
        }
        std::lock_guard guard(lock_);
        held_ -= cost(frames_.front());
        frames_.pop_front();
    }
}

bool ExtensionInput::writeFrame(const std::string& frame) {
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(pipe_.get(), frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) throw std::runtime_error("Remote end closed");
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("Error: " + std::to_string(errno));
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {pipe_.get(), POLLOUT, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) throw std::runtime_error("Wait Failed, Error: " + std::to_string(errno));
        }
        if (fds[0].revents != 0) return false;
        // Room, or the reading end closed: the next write tells which.
    }
    return true;
}
