/*
 * Moves bytes from a pushing thread to receivers under one lock, with one condition for new chunks
 * and another for freed room. Push refuses rather than waits for room; WaitForRoom and Take do the
 * waiting. Both also watch open_, so Close ends them.
 */
#include "Halvo/ReceiveQueue.h"

#include <algorithm>
#include <chrono>

namespace halvo {

bool CReceiveQueue::Push(const uint8_t* bytes, std::size_t count) {
    if (count == 0) return true;
    {
        std::lock_guard guard(lock_);
        // The size never exceeds the capacity, so the subtraction cannot wrap.
        if (!open_ || count > capacity_ - bytes_.size()) return false;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        ++chunks_;
    }
    chunkArrived_.notify_all();
    return true;
}

std::size_t CReceiveQueue::WaitForRoom() {
    std::unique_lock guard(lock_);
    roomMade_.wait(guard, [&] { return !open_ || bytes_.size() < capacity_; });
    return open_ ? capacity_ - bytes_.size() : 0;
}

void CReceiveQueue::Take(uint8_t* buffer, std::size_t size, uint32_t& received, uint32_t timeoutMs) {
    received = 0;
    if (size == 0) return;
    std::unique_lock guard(lock_);
    for (;;) {
        // Tested before the bytes, so data still queued at closing is not handed out.
        if (!open_) return;
        if (bytes_.size() >= size) {
            std::copy_n(bytes_.begin(), size, buffer);
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
            received = static_cast<uint32_t>(size);
            roomMade_.notify_all();
            return;
        }
        // With size 8 and 5 bytes queued, a chunk of 2 restarts the full wait; 4 more make 11, of
        // which 3 remain.
        const uint64_t seen = chunks_;
        if (!chunkArrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return chunks_ != seen || !open_; }))
            return;
    }
}

void CReceiveQueue::Close() {
    {
        std::lock_guard guard(lock_);
        open_ = false;
    }
    chunkArrived_.notify_all();
    roomMade_.notify_all();
}

std::size_t CReceiveQueue::Queued() const {
    std::lock_guard guard(lock_);
    return bytes_.size();
}

}  // namespace halvo
