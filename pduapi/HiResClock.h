#pragma once
// The library's clock: microseconds since start() on the monotonic clock; stop() fixes the
// elapsed time.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace zorvpdu {

class CHiResClock {
public:
    void start();
    void stop();
    bool running() const;
    // Microseconds since start() while running; the time at stop() afterwards.
    uint64_t elapsedMicroseconds() const;
    // The monotonic clock now, in microseconds.
    static uint64_t nowMicroseconds();

private:
    mutable std::mutex lock_;
    bool running_ = false;
    uint64_t start_ = 0;
    mutable uint64_t lastElapsed_ = 0;
};

}  // namespace zorvpdu
