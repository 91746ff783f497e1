#pragma once
// A queue of at most 2048 event items for one level (system, module or link). Its lock is waited
// for at most 5000 ms; a caller that does not get it is told so.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class EventRing {
public:
    static constexpr std::size_t Capacity = 2048;
    enum class Push { Added, Full, NotLocked };

    ~EventRing() { clear(); }
    // Takes the item (freed when it is not added). wasEmpty tells whether the ring was empty.
    Push push(PDU_EVENT_ITEM* item, bool& wasEmpty);
    enum class Pop { Taken, Empty, NotLocked };
    Pop pop(PDU_EVENT_ITEM*& item);
    // Frees every queued item; the number freed.
    std::size_t clear();
    std::size_t size();

private:
    std::timed_mutex lock_;
    std::deque<PDU_EVENT_ITEM*> items_;
};

}  // namespace zorvpdu
