/*
 * Keeps handed-out pointers in two sets under one mutex; the set that holds a pointer, not the
 * item's contents, decides how takeBack frees it.
 */
#include "pduapi/IssuedItems.h"

#include "pduapi/SimuItems.h"

namespace zorvpdu {

void IssuedItems::add(std::set<const void*>& list, const void* item) {
    std::lock_guard held(lock_);
    list.insert(item);
}

bool IssuedItems::takeBack(PDU_ITEM* item) {
    std::lock_guard held(lock_);
    if (events_.erase(item)) {
        freeEventItem(reinterpret_cast<PDU_EVENT_ITEM*>(item));
        return true;
    }
    if (items_.erase(item)) {
        freeItem(item);
        return true;
    }
    return false;
}

}  // namespace zorvpdu
