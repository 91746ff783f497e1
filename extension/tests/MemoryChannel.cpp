/*
 * Serves reads from a fixed string by moving a position through it and appends writes to a second
 * string. One mutex guards both directions and the flags, so a test can write, cancel or look at
 * the output from another thread while a read waits.
 */
#include "extension/tests/MemoryChannel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vormtest {

MemoryChannel::MemoryChannel(std::string input, bool blockAtEnd) : input_(std::move(input)), blockAtEnd_(blockAtEnd) {}

int32_t MemoryChannel::read(uint32_t length, void* buffer) {
    if (!isConnected()) throw std::runtime_error("Not connected");
    std::unique_lock lock(mutex_);
    if (position_ == input_.size() && blockAtEnd_) {
        // Waiting releases the mutex, so cancel and rawWrite can run meanwhile.
        cancelled_.wait(lock, [this] { return cancel_; });
    }
    if (cancel_) {
        // One cancel ends one read; set beforehand, it ends the next, even with input left.
        cancel_ = false;
        throw std::runtime_error("Cancelled");
    }
    if (position_ == input_.size()) throw std::runtime_error("Remote end closed");
    // With 4 bytes left, a request for 10 returns 4.
    const std::size_t n = std::min<std::size_t>(length, input_.size() - position_);
    std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
}

void MemoryChannel::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancel_ = true;
    }
    cancelled_.notify_all();
}

int32_t MemoryChannel::rawWrite(uint32_t length, const void* bytes) {
    std::lock_guard lock(mutex_);
    if (failWrites_) throw std::runtime_error("Error: 32");
    output_.append(static_cast<const char*>(bytes), length);
    return static_cast<int32_t>(length);
}

void MemoryChannel::failWrites() {
    std::lock_guard lock(mutex_);
    failWrites_ = true;
}

std::string MemoryChannel::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

}  // namespace vormtest
