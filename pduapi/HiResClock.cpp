/*
 * Times one interval on the steady clock, which changes of the wall clock do not move; one mutex
 * guards its state, so threads may share a clock.
 */
#include "pduapi/HiResClock.h"

namespace zorvpdu {

uint64_t CHiResClock::nowMicroseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void CHiResClock::start() {
    std::lock_guard held(lock_);
    start_ = nowMicroseconds();
    running_ = true;
}

void CHiResClock::stop() {
    std::lock_guard held(lock_);
    // A second stop without a start between keeps the time of the first.
    if (running_) lastElapsed_ = nowMicroseconds() - start_;
    running_ = false;
}

bool CHiResClock::running() const {
    std::lock_guard held(lock_);
    return running_;
}

uint64_t CHiResClock::elapsedMicroseconds() const {
    std::lock_guard held(lock_);
    if (running_) lastElapsed_ = nowMicroseconds() - start_;
    return lastElapsed_;
}

}  // namespace zorvpdu
