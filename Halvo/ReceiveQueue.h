#pragma once
// The bytes received from one open VCI, oldest first. The read thread pushes chunks; a receive
// takes exactly the size asked or nothing: it waits at most the timeout for the next chunk, and
// every chunk that arrives before enough bytes are together restarts the wait. Closing wakes every
// waiting receive, which then takes nothing; a closed queue refuses chunks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace halvo {

class CReceiveQueue {
public:
    // True when the chunk was appended (a count of 0 always succeeds).
    bool Push(const uint8_t* bytes, std::size_t count);
    // received: size bytes or 0.
    void Take(uint8_t* buffer, std::size_t size, uint32_t& received, uint32_t timeoutMs);
    void Close();
    std::size_t Queued() const;

private:
    mutable std::mutex lock_;
    std::condition_variable chunkArrived_;
    std::deque<uint8_t> bytes_;
    uint64_t chunks_ = 0;
    bool open_ = true;
};

}  // namespace halvo
