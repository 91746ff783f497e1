/*
 * Lets other threads pause, resume or cancel a run and hand it events, while the run's own thread
 * reports and waits. The flags and the event queue are guarded by one mutex, and one condition
 * variable wakes the run after a change to either. A run is bracketed by begin and end; in
 * between, its thread polls attention and calls attend when that is true. The waits for events
 * check for a cancel themselves, so a blocked run can be ended too.
 */
#include "outside/SelvaOTX/RunControl.h"

#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace selvaotx::detail {
namespace {

COtxValue statusEvent(const char* state) {
    return COtxMap({{COtxString("event"), COtxString("status")}, {COtxString("state"), COtxString(state)}});
}

COtxValue stateMap(const char* state) { return COtxMap({{COtxString("state"), COtxString(state)}}); }

// True when the event's "eventId" names id: an Integer, an integral Float or decimal text.
bool hasEventId(const COtxValue& event, int64_t id) {
    static const COtxValue key = COtxString("eventId");
    const auto& map = event.Map();
    auto it = map.find(key);
    if (it == map.end()) return false;
    const COtxValue& v = it->second;
    switch (v.Type()) {
        case OTX::IntegerType:
            return v.Int() == id;
        case OTX::FloatType:
            // An id of 7 matches 7.0 but not 7.5; in the text case below, "7" matches and "07"
            // does not.
            return v.Float() == double(id);
        case OTX::StringType:
            return v.String() == std::to_string(id);
        default:
            return false;
    }
}

}  // namespace

COtxValue RunControl::control(const std::string& action) {
    std::lock_guard lock(mutex_);
    if (action == "cancel") {
        // Only end clears this flag, so a later "run" lifts a pause but does not revive a
        // cancelled run.
        cancelled_ = true;
    } else if (action == "stop") {
        paused_ = true;
    } else if (action == "run") {
        paused_ = false;
    } else {
        // Thrown before any flag is touched, so an unknown action leaves the run as it was.
        throw OTXRuntimeException("Unknown control action: " + action,
                                  "the actions are \"run\", \"stop\" and \"cancel\"");
    }
    changedLocked();
    return stateMap(stateLocked());
}

void RunControl::pushEvent(const COtxValue& event) {
    if (event.Type() != OTX::MapType)
        throw OTXRuntimeException("Invalid event",
                                  std::string("an event is a map, not ") + OTX::TypeName(event.Type()));
    std::lock_guard lock(mutex_);
    // The bound keeps the queue from growing without limit while the run takes no events.
    if (events_.size() >= MaxQueuedEvents)
        throw OTXRuntimeException("Event queue full", std::to_string(MaxQueuedEvents) + " events wait for the run");
    events_.push_back(event);
    changed_.notify_all();
}

void RunControl::begin(bool stopOnEntry) {
    std::lock_guard lock(mutex_);
    if (running_) throw OTXRuntimeException("Run already active", "the sequencer runs one procedure at a time");
    running_ = true;
    // Sets the pause only when asked and otherwise leaves it alone, so a "stop" given before the
    // run started still holds it at its first attend.
    if (stopOnEntry) paused_ = true;
    changedLocked();
}

void RunControl::end() {
    std::lock_guard lock(mutex_);
    running_ = false;
    paused_ = false;
    cancelled_ = false;
    // Events left over must not reach the next run, where waitForEvent would take them as new.
    events_.clear();
    changedLocked();
}

void RunControl::attend(const std::string& nodeId, const std::function<void(COtxValue&)>& report) {
    std::unique_lock lock(mutex_);
    if (cancelled_) cancelledAbort();
    if (!paused_) return;
    COtxValue paused = statusEvent("paused");
    paused.Map()[COtxString("node")] = COtxString(nodeId);
    // The report runs without the lock, since it may lead back into control, and locking this
    // mutex twice on one thread would deadlock.
    lock.unlock();
    report(paused);
    lock.lock();
    // The predicate is tested before sleeping, so a "run" or "cancel" that arrived during the
    // report is not missed.
    changed_.wait(lock, [this] { return cancelled_ || !paused_; });
    if (cancelled_) cancelledAbort();
    lock.unlock();
    COtxValue running = statusEvent("running");
    report(running);
}

int64_t RunControl::nextEventId() {
    std::lock_guard lock(mutex_);
    // end does not reset the counter, so ids stay distinct across the runs of this object and a
    // late reply cannot match a newer dialog.
    return ++lastEventId_;
}

COtxValue RunControl::waitForAnswer(int64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancelled_) cancelledAbort();
        // Scans the whole queue again after each wake-up; events that do not match keep their
        // place and order for later waits.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (hasEventId(*it, id)) {
                COtxValue event = std::move(*it);
                events_.erase(it);
                return event;
            }
        }
        changed_.wait(lock);
    }
}

std::optional<COtxValue> RunControl::waitForEvent(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // A timeout past the end of the clock's range is no timeout.
    if (timeout && *timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        timeout.reset();
    // Fixed once before the loop, so wake-ups without an event do not extend the wait.
    const auto deadline = timeout ? now + *timeout : Clock::time_point::max();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancelled_) cancelledAbort();
        if (!events_.empty()) {
            COtxValue event = std::move(events_.front());
            events_.pop_front();
            return event;
        }
        if (!timeout) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (cancelled_) cancelledAbort();
            // An event may arrive just as the time runs out; it is not dropped, because the loop
            // goes round and takes it.
            if (events_.empty()) return std::nullopt;
        }
    }
}

void RunControl::changedLocked() {
    // Only a hint for the cheap poll in attention; attend reads the real flags under the mutex.
    attention_.store(cancelled_ || paused_, std::memory_order_release);
    changed_.notify_all();
}

const char* RunControl::stateLocked() const {
    if (cancelled_) return "cancelled";
    if (paused_) return "paused";
    return running_ ? "running" : "idle";
}

void RunControl::cancelledAbort() const { throw RunAbort{"Cancelled", "the run was cancelled"}; }

}  // namespace selvaotx::detail
