#pragma once
// The client's event callbacks of the forwarding modes, keyed by (hMod, hCLL); at most one entry
// a key, none ever removed. set and find are safe against each other; a null callback reads as a
// missing entry.
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class CallbackRegistry {
public:
    // Replaces the entry's callback (also by null), else appends an entry.
    void set(uint32_t hMod, uint32_t hCLL, CALLBACKFNC callback);
    // The callback of exactly that key, or null.
    CALLBACKFNC find(uint32_t hMod, uint32_t hCLL) const;
    // The callback an event of (hMod, hCLL) goes to: the link's, else the module's, else the
    // system's; module and system events (hCLL 0xFFFFFFFF) and hCLL 0xFFFFFFFE only the exact key.
    CALLBACKFNC route(uint32_t hMod, uint32_t hCLL) const;

private:
    struct Entry {
        uint32_t hMod;
        uint32_t hCLL;
        CALLBACKFNC callback;
    };
    CALLBACKFNC findLocked(uint32_t hMod, uint32_t hCLL) const;

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace zorvpdu
