#include "util/TimerSet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "util/Timer.h"

// The thread keeps the system's scheduling as it is: no real-time priority and no timer
// resolution change; condition waits on the steady clock already wake within a millisecond.

namespace VormUtil {

namespace {

// Longest single sleep; a later expiry is reached by sleeping again.
constexpr int64_t kMaxSleepMicros = int64_t(24) * 3600 * 1000000;

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

}  // namespace

struct TimerSet::State {
    std::multimap<int64_t, Timer*> timers;  // equal expiries keep their insertion order
    std::recursive_mutex lock;              // the set lock, held while a handler runs
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool stop = false;
    std::weak_ptr<TimerSet> self;  // under the set lock: the set, once a timer is scheduled in it

    void wake() {
        std::lock_guard<std::mutex> guard(wakeMutex);
        wakeCondition.notify_one();
    }

    // Under the set lock.
    bool erase(Timer* timer) {
        auto [from, to] = timers.equal_range(timer->expiry_.load());
        const auto it = std::find_if(from, to, [timer](const auto& entry) { return entry.second == timer; });
        if (it == to) return false;
        const bool wasFirst = it == timers.begin();
        timers.erase(it);
        if (wasFirst) wake();
        return true;
    }

    // Under the set lock.
    void insert(Timer* timer) {
        erase(timer);
        const int64_t expiry = saturatingAdd(saturatingAdd(steadyMicros(), -timer->lateness_.load()), timer->period_);
        timer->expiry_ = expiry;
        const auto it = timers.emplace(expiry, timer);
        if (it == timers.begin()) wake();
    }

    // Releases the set lock while it waits; true when woken by a signal, false at the time limit.
    bool sleep(std::unique_lock<std::recursive_mutex>& setLock, std::optional<int64_t> micros) {
        std::unique_lock<std::mutex> wakeLock(wakeMutex);
        setLock.unlock();
        bool signalled = true;
        if (!micros) {
            wakeCondition.wait(wakeLock);
        } else {
            const auto limit = std::chrono::microseconds(std::min(*micros, kMaxSleepMicros));
            signalled = wakeCondition.wait_for(wakeLock, limit) == std::cv_status::no_timeout;
        }
        wakeLock.unlock();
        setLock.lock();
        return signalled;
    }

    void run() {
        std::unique_lock<std::recursive_mutex> setLock(lock);
        while (!stop) {
            if (timers.empty()) {
                sleep(setLock, std::nullopt);
                continue;
            }
            Timer* const first = timers.begin()->second;
            const int64_t expiry = timers.begin()->first;
            const int64_t remaining = expiry - steadyMicros();
            if (remaining > 0 && sleep(setLock, remaining)) continue;
            if (stop || timers.empty() || timers.begin()->second != first || timers.begin()->first != expiry) continue;
            const int64_t now = steadyMicros();
            if (now < expiry) continue;
            // The set is held for the handler and the restart, so that a handler that drops the
            // set's last reference leaves the timer in a set until both are done; the set then
            // ends here, on its own thread. A set whose last reference is gone already (its
            // destructor waits for the lock) fires nothing more.
            const std::shared_ptr<TimerSet> set = self.lock();
            if (!set) {
                timers.clear();
                continue;
            }
            timers.erase(timers.begin());
            ++first->fireCount_;
            first->lateness_ = now - expiry;
            if (first->handler_ && first->handler_->onTimer(*first)) first->start();
        }
    }
};

TimerSet::TimerSet() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] { state->run(); });
}

TimerSet::~TimerSet() {
    {
        std::lock_guard<std::recursive_mutex> guard(state_->lock);
        state_->stop = true;
        state_->wake();
    }
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

std::shared_ptr<TimerSet>& TimerSet::getDefault() {
    static std::shared_ptr<TimerSet> set = std::make_shared<TimerSet>();
    if (!set) throw std::runtime_error("Default timer set not availble");
    return set;
}

std::shared_ptr<void> TimerSet::stateOf(const TimerSet& set) { return set.state_; }

void TimerSet::forget(const std::shared_ptr<void>& state, Timer* timer) {
    const auto inner = std::static_pointer_cast<State>(state);
    std::lock_guard<std::recursive_mutex> guard(inner->lock);
    inner->erase(timer);
}

bool TimerSet::remove(Timer* timer) {
    std::lock_guard<std::recursive_mutex> guard(state_->lock);
    return state_->erase(timer);
}

void TimerSet::schedule(Timer* timer) {
    std::lock_guard<std::recursive_mutex> guard(state_->lock);
    if (state_->self.expired()) state_->self = timer->set_;  // the caller holds the set
    state_->insert(timer);
}

}  // namespace VormUtil
