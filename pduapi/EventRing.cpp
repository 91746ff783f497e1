/*
 * Passes event items from a producer to a consumer in order, under one timed lock. Ownership moves
 * with the item: push takes it whatever the result, pop hands it to the caller, and clear frees
 * what is left.
 */
#include "pduapi/EventRing.h"

#include "pduapi/SimuItems.h"

namespace zorvpdu {

namespace {
constexpr auto LockWait = std::chrono::milliseconds(5000);
}

EventRing::Push EventRing::push(PDU_EVENT_ITEM* item, bool& wasEmpty) {
    std::unique_lock held(lock_, LockWait);
    if (!held) {
        freeEventItem(item);
        return Push::NotLocked;
    }
    // Set before the capacity test, so it is valid for Full too; after NotLocked the caller's
    // value is unchanged.
    wasEmpty = items_.empty();
    if (items_.size() >= Capacity) {
        freeEventItem(item);
        return Push::Full;
    }
    items_.push_back(item);
    return Push::Added;
}

EventRing::Pop EventRing::pop(PDU_EVENT_ITEM*& item) {
    item = nullptr;
    std::unique_lock held(lock_, LockWait);
    if (!held) return Pop::NotLocked;
    if (items_.empty()) return Pop::Empty;
    item = items_.front();
    items_.pop_front();
    return Pop::Taken;
}

std::size_t EventRing::clear() {
    // Unlike push and pop, this waits for the lock without a limit.
    std::lock_guard held(lock_);
    const std::size_t count = items_.size();
    for (PDU_EVENT_ITEM* item : items_) freeEventItem(item);
    items_.clear();
    return count;
}

std::size_t EventRing::size() {
    std::lock_guard held(lock_);
    return items_.size();
}

}  // namespace zorvpdu
