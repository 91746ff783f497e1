#pragma once
// A set of timers served by one thread of its own.
#include <memory>
#include <thread>

namespace VormUtil {

class Timer;

class TimerSet {
public:
    // An empty set; its thread starts at once.
    TimerSet();
    // Stops and joins the thread. A handler (onTimer) that drops the last reference leaves the set
    // alive until it and the restart it asks for are done; the set then ends on its own thread,
    // which is left to end by itself.
    virtual ~TimerSet();
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    // The process-wide set, made on first use. Throws "Default timer set not availble" when it
    // has been released.
    static std::shared_ptr<TimerSet>& getDefault();

    // Removes a running timer; false when it is not in the set.
    bool remove(Timer* timer);

private:
    friend class Timer;
    void schedule(Timer* timer);
    // The inner state that a timer keeps, and its leaving it under the set's lock (for a timer
    // that ends, whether or not the set still lives).
    static std::shared_ptr<void> stateOf(const TimerSet& set);
    static void forget(const std::shared_ptr<void>& state, Timer* timer);

    struct State;
    std::shared_ptr<State> state_;  // shared with the thread, which may outlive the set
    std::thread thread_;
};

}  // namespace VormUtil
