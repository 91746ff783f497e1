#pragma once
// The items the library handed to its client and has not taken back, kept for the library's
// lifetime rather than a back end's: an item given out before PDUDestruct is still freed when it
// comes back after it, also after a new PDUConstruct. A pointer that is not listed is never read.
#include <mutex>
#include <set>

#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class IssuedItems {
public:
    IssuedItems() = default;
    IssuedItems(const IssuedItems&) = delete;
    IssuedItems& operator=(const IssuedItems&) = delete;

    // Lists an item of SimuItems (freed by its item type); null is ignored. Returns the item.
    template <class Item>
    Item* handOut(Item* item) {
        if (item) add(items_, item);
        return item;
    }
    // Lists an event item (freed as an event item whatever its item type); null is ignored.
    PDU_EVENT_ITEM* handOutEvent(PDU_EVENT_ITEM* item) {
        if (item) add(events_, item);
        return item;
    }
    // Frees a listed item and forgets it: true. False, and nothing read, for any other pointer.
    bool takeBack(PDU_ITEM* item);

private:
    void add(std::set<const void*>& list, const void* item);

    std::mutex lock_;
    std::set<const void*> items_;
    std::set<const void*> events_;
};

}  // namespace zorvpdu
