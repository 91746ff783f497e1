#pragma once
// Counting semaphore with a maximum and a timed wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VormUtil {

class Semaphore {
public:
    Semaphore(int32_t initialCount, int32_t maximum);
    // Must not be destroyed while a thread waits on it.
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Raises the count by at most n, never above the maximum, waking one waiter per step.
    void post(int32_t n);
    // Takes one count, waiting up to timeoutMicros; 0 or less does not wait. False on time-out.
    bool wait(int64_t timeoutMicros);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int32_t count_;
    int32_t maximum_;
};

}  // namespace VormUtil
