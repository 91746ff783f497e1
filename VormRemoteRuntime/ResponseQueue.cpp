/*
 * Hands values from one thread to another under one mutex: push appends at the back, pop takes
 * from the front. Closing is final and wins over values still queued, so pop returns false from
 * then on even if some are left. The observer is called after the lock is released, so it may call
 * back into the queue.
 */
#include "VormRemoteRuntime/ResponseQueue.h"

#include <chrono>

namespace RemoteRuntime {

ResponseQueue::ResponseQueue(uint32_t capacity, int32_t waitMillis, Observer observer)
    : capacity_(capacity), waitMillis_(waitMillis), observer_(std::move(observer)) {}

ResponseQueue::~ResponseQueue() { close(); }

bool ResponseQueue::push(const COtxValue& value) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // With capacity 2 the third push finds size 2 and is refused; the flag then stays set
        // until a pop succeeds.
        if (capacity_ != 0 && values_.size() >= capacity_) {
            overflow_ = true;
            return false;
        }
        values_.push_back(value);
    }
    changed_.notify_all();
    if (observer_) observer_(&value);
    return true;
}

bool ResponseQueue::pop(COtxValue& value) {
    std::unique_lock lock(mutex_);
    while (values_.empty() && !closed_) {
        if (waitMillis_ <= 0) {
            // A value that arrives just as the wait runs out is still taken.
            changed_.wait(lock);
        } else if (changed_.wait_for(lock, std::chrono::milliseconds(waitMillis_)) == std::cv_status::timeout &&
                   values_.empty()) {
            return false;
        }
    }
    if (closed_) return false;
    value = std::move(values_.front());
    values_.pop_front();
    overflow_ = false;
    return true;
}

void ResponseQueue::close() {
    {
        std::lock_guard lock(mutex_);
        // A second close, such as the destructor's, ends here, so the observer gets nullptr once.
        if (closed_) return;
        closed_ = true;
    }
    changed_.notify_all();
    if (observer_) observer_(nullptr);
}

bool ResponseQueue::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflow_;
}

}  // namespace RemoteRuntime
