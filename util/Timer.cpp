/*
 * Ties a timer to its set in two ways: a weak reference, through which start and stop work while
 * the set lives, and the set's shared inner state, through which the destructor removes the timer
 * even afterwards.
 */
#include "util/Timer.h"

#include <chrono>

#include "util/TimerSet.h"

namespace VormUtil {

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Timer::Timer(TimerHandler* handler, int32_t id, int64_t periodMicros, const std::shared_ptr<TimerSet>& set)
    : period_(periodMicros), id_(id), handler_(handler), set_(set), setState_(set ? TimerSet::stateOf(*set) : nullptr) {}

Timer::~Timer() {
    // Takes the set lock, so destruction on another thread waits until a running handler returns.
    if (setState_) TimerSet::forget(setState_, this);
}

bool Timer::start() {
    if (period_ == 0) return stop();
    auto set = set_.lock();
    if (!set) return false;
    set->schedule(this);
    return true;
}

bool Timer::stop() {
    auto set = set_.lock();
    return set ? set->remove(this) : false;
}

}  // namespace VormUtil
