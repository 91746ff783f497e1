/*
 * Keeps a count under one mutex, with a condition variable for the waiters. post raises the count
 * and signals, and wait tests the count under the same mutex before it sleeps, so a post cannot
 * slip in unnoticed between the two.
 */
#include "util/Semaphore.h"

#include <chrono>
#include <optional>

namespace VormUtil {

Semaphore::Semaphore(int32_t initialCount, int32_t maximum) : count_(initialCount), maximum_(maximum) {}

Semaphore::~Semaphore() {
    std::lock_guard<std::mutex> guard(mutex_);
    count_ = 0;
    condition_.notify_all();
}

void Semaphore::post(int32_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    // With count 3 and maximum 5, post(4) stops after two steps; the surplus is dropped.
    for (int32_t i = 0; i < n && count_ < maximum_; ++i) {
        ++count_;
        condition_.notify_one();
    }
}

bool Semaphore::wait(int64_t timeoutMicros) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // No deadline means a time-out too long for the clock: wait without limit.
    std::optional<Clock::time_point> deadline;
    // The time left on the clock is measured first, because adding a larger time-out to now would
    // overflow.
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
    if (timeoutMicros <= 0)
        deadline = now;
    else if (timeoutMicros < room.count())
        deadline = now + std::chrono::microseconds(timeoutMicros);
    while (true) {
        // Tested before the deadline, so a time-out of 0 still takes a free count. The loop also
        // covers spurious wakes and a count that another thread took first.
        if (count_ > 0) {
            --count_;
            return true;
        }
        if (!deadline) {
            condition_.wait(lock);
        } else {
            if (Clock::now() >= *deadline) return false;
            condition_.wait_until(lock, *deadline);
        }
    }
}

}  // namespace VormUtil
