/*
 * Searches the entries one by one under a single lock, which route holds across its fallbacks so
 * that one event is judged on one state of the list.
 */
#include "pduapi/CallbackRegistry.h"

namespace zorvpdu {

void CallbackRegistry::set(uint32_t hMod, uint32_t hCLL, CALLBACKFNC callback) {
    std::lock_guard held(lock_);
    for (Entry& entry : entries_) {
        if (entry.hMod == hMod && entry.hCLL == hCLL) {
            entry.callback = callback;
            return;
        }
    }
    entries_.push_back({hMod, hCLL, callback});
}

// The caller holds lock_; the mutex is not recursive, so calling find from route would deadlock.
CALLBACKFNC CallbackRegistry::findLocked(uint32_t hMod, uint32_t hCLL) const {
    for (const Entry& entry : entries_)
        if (entry.hMod == hMod && entry.hCLL == hCLL) return entry.callback;
    return nullptr;
}

CALLBACKFNC CallbackRegistry::find(uint32_t hMod, uint32_t hCLL) const {
    std::lock_guard held(lock_);
    return findLocked(hMod, hCLL);
}

CALLBACKFNC CallbackRegistry::route(uint32_t hMod, uint32_t hCLL) const {
    std::lock_guard held(lock_);
    CALLBACKFNC callback = findLocked(hMod, hCLL);
    // Example: with entries for (1, undefined) and (undefined, undefined), link 5 of module 1 gets
    // the first, link 5 of module 2 the second.
    if (!callback && hCLL != PDU_HANDLE_UNDEF && hCLL != PDU_ID_UNDEF) {
        callback = findLocked(hMod, PDU_HANDLE_UNDEF);
        if (!callback) callback = findLocked(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF);
    }
    return callback;
}

}  // namespace zorvpdu
