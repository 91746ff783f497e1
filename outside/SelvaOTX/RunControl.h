#pragma once
// Steering of a run shared by the run's thread and the threads that call Control and
// SendEvent: the cancel and pause flags, the events of the page and the waits for them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace selvaotx::detail {

class RunControl {
public:
    // Any thread. "run", "stop" or "cancel"; answers {"state": ...}. Never waits for the run.
    COtxValue control(const std::string& action);
    // Any thread. Queues an event of the page; throws OTXRuntimeException for a value that is
    // no map or when MaxQueuedEvents wait already.
    void pushEvent(const COtxValue& event);

    // Run side. begin throws OTXRuntimeException when a run is active. end forgets the run's
    // cancel and pause and its events left over.
    void begin(bool stopOnEntry);
    void end();

    // True when the run must look at the flags (cancelled or paused); cheap.
    bool attention() const { return attention_.load(std::memory_order_relaxed); }
    // Throws RunAbort when cancelled; while paused reports {"event":"status",...} through
    // report and waits.
    void attend(const std::string& nodeId, const std::function<void(COtxValue&)>& report);

    int64_t nextEventId();
    // The first queued event whose "eventId" is id; waits for it. Throws RunAbort on cancel.
    COtxValue waitForAnswer(int64_t id);
    // The oldest queued event, or nullopt when the timeout passes first (none: no timeout).
    std::optional<COtxValue> waitForEvent(std::optional<std::chrono::milliseconds> timeout);

private:
    void changedLocked();
    const char* stateLocked() const;
    [[noreturn]] void cancelledAbort() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool paused_ = false;
    bool cancelled_ = false;
    int64_t lastEventId_ = 0;
    std::deque<COtxValue> events_;
    std::atomic<bool> attention_{false};
};

}  // namespace selvaotx::detail
