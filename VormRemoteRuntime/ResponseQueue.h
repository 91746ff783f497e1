#pragma once
// A blocking queue of messages between the requester's reader thread and the waiting caller.
// pop waits at most the wait time for a message; a request stays alive as long as messages keep
// coming within that time.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "outside/Valdex/COtxValue.h"

namespace RemoteRuntime {

class ResponseQueue {
public:
    // Told of every value added, and of the closing with nullptr.
    using Observer = std::function<void(const COtxValue* added)>;

    // capacity 0: no limit; a full queue drops the new value and sets the overflow flag. A wait
    // time of 0 or less waits without limit.
    explicit ResponseQueue(uint32_t capacity = 0, int32_t waitMillis = 5000, Observer observer = {});
    // Closes the queue.
    ~ResponseQueue();
    ResponseQueue(const ResponseQueue&) = delete;
    ResponseQueue& operator=(const ResponseQueue&) = delete;

    // Appends a copy and wakes the waiters; false when it was dropped or the queue is closed.
    bool push(const COtxValue& value);
    // The first value, waiting while the queue is empty and open; false when the queue is closed
    // or no value came within the wait time.
    bool pop(COtxValue& value);
    void close();
    bool overflowed() const;

private:
    const uint32_t capacity_;
    const int32_t waitMillis_;
    const Observer observer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<COtxValue> values_;
    bool overflow_ = false;
    bool closed_ = false;
};

}  // namespace RemoteRuntime
