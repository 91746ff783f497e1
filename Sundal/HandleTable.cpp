/*
 * Keeps device handles in one shared, locked list and gives callers one-based numbers for them.
 * Emptying clears a slot without removing it, so other numbers stay valid.
 */
#include "Sundal/HandleTable.h"

namespace sundal {

HandleTable& HandleTable::Instance() {
    static HandleTable table;
    return table;
}

int32_t HandleTable::Append(CnxDeviceDesc* handle) {
    std::lock_guard guard(lock_);
    handles_.push_back(handle);
    // The size after the push is the number: the first handle gets 1.
    return static_cast<int32_t>(handles_.size());
}

uint32_t HandleTable::Find(int32_t index, CnxDeviceDesc*& handle) {
    std::lock_guard guard(lock_);
    // Out of range leaves handle untouched; an emptied slot sets it to null.
    if (index <= 0 || static_cast<std::size_t>(index) > handles_.size()) return E_CNX_INVALID_ARGUMENT;
    handle = handles_[static_cast<std::size_t>(index) - 1];
    return handle ? E_CNX_SUCCESS : E_CNX_NO_RESERVED_DEV;
}

void HandleTable::Empty(int32_t index) {
    std::lock_guard guard(lock_);
    if (index > 0 && static_cast<std::size_t>(index) <= handles_.size())
        handles_[static_cast<std::size_t>(index) - 1] = nullptr;
}

void HandleTable::EmptyAll() {
    std::lock_guard guard(lock_);
    for (auto& handle : handles_) handle = nullptr;
}

}  // namespace sundal
