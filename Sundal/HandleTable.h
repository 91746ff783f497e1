#pragma once
// The device handles that Java names by 1-based indexes: every attach appends and hands out the
// next index; indexes are never reused. Guarded by a lock, since data methods read it on other
// threads while an attach grows it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "Halvo/cnx.h"

namespace sundal {

class HandleTable {
public:
    static HandleTable& Instance();
    int32_t Append(CnxDeviceDesc* handle);
    // 0 with the handle, 4 for an index out of range, 5 for an emptied entry.
    uint32_t Find(int32_t index, CnxDeviceDesc*& handle);
    void Empty(int32_t index);
    // Empties every entry (their handles die with the library); indexes go on.
    void EmptyAll();

private:
    std::mutex lock_;
    std::vector<CnxDeviceDesc*> handles_;
};

}  // namespace sundal
