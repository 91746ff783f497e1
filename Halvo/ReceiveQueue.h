#pragma once
// The bytes received from one open VCI, oldest first, at most a capacity of them. The read thread
// pushes chunks no larger than the room left (WaitForRoom), so a VCI whose data nobody takes is
// held back rather than any byte dropped. A receive takes exactly the size asked or nothing: it
// waits at most the timeout for the next chunk, and every chunk that arrives before enough bytes
// are together restarts the wait (a receive of more than the capacity never gets its bytes).
// Closing wakes every waiting receive, which then takes nothing, and the read thread; a closed
// queue refuses chunks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace halvo {

class CReceiveQueue {
public:
    static constexpr std::size_t DefaultCapacity = std::size_t{1} << 20;

    explicit CReceiveQueue(std::size_t capacity = DefaultCapacity) : capacity_(capacity) {}
    // True when the chunk was appended (a count of 0 always succeeds); false when it does not fit
    // or the queue is closed.
    bool Push(const uint8_t* bytes, std::size_t count);
    // Waits until bytes can be pushed: the room left, or 0 once the queue is closed.
    std::size_t WaitForRoom();
    // received: size bytes or 0.
    void Take(uint8_t* buffer, std::size_t size, uint32_t& received, uint32_t timeoutMs);
    void Close();
    std::size_t Queued() const;

private:
    mutable std::mutex lock_;
    const std::size_t capacity_;
    std::condition_variable chunkArrived_;
    std::condition_variable roomMade_;
    std::deque<uint8_t> bytes_;
    uint64_t chunks_ = 0;
    bool open_ = true;
};

}  // namespace halvo
