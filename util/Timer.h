#pragma once
// Periodic timers in microseconds of the steady clock. Every timer of a TimerSet is served by the
// set's one thread, which calls the owner's TimerHandler::onTimer.
#include <atomic>
#include <cstdint>
#include <memory>

namespace VormUtil {

class Timer;
class TimerSet;

// Microseconds of the steady clock.
int64_t steadyMicros();

class TimerExpiry {
public:
    virtual ~TimerExpiry() = default;
    // Expiry time in steady microseconds (valid while running and inside onTimer).
    int64_t expiry() const { return expiry_.load(); }

protected:
    std::atomic<int64_t> expiry_{0};
};

class TimerHandler {
public:
    virtual ~TimerHandler() = default;
    // Runs on the set's thread with the set lock held; true starts the timer again.
    virtual bool onTimer(Timer& timer) = 0;
};

class Timer : public TimerExpiry {
public:
    // A stopped timer; nothing runs until start. The set is held weakly.
    Timer(TimerHandler* handler, int32_t id, int64_t periodMicros, const std::shared_ptr<TimerSet>& set);
    ~Timer() override;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Enters the timer into its set one period from now, less the lateness of its last firing;
    // a running timer is rescheduled. Period 0 stops it. False when the set is gone.
    bool start();
    // Removes the timer from its set; false when it was not running or the set is gone.
    bool stop();

    int64_t period() const { return period_; }
    int32_t id() const { return id_; }
    int32_t fireCount() const { return fireCount_.load(); }
    int64_t lateness() const { return lateness_.load(); }
    TimerHandler* handler() const { return handler_; }

private:
    friend class TimerSet;

    const int64_t period_;
    const int32_t id_;
    std::atomic<int32_t> fireCount_{0};
    std::atomic<int64_t> lateness_{0};
    TimerHandler* const handler_;
    std::weak_ptr<TimerSet> set_;
    // The set's inner state, which its thread keeps while it runs: a timer leaves it under the
    // set's lock also when the set itself is gone, so that the thread never holds a freed timer.
    const std::shared_ptr<void> setState_;
};

}  // namespace VormUtil
