#pragma once
// minizip file functions (64-bit table) over one archive held in memory. The table's opaque value
// points to a MemoryArchive; open takes the buffer's address as its file name. Reads copy at most
// the bytes left; writes copy into the buffer, bounded the same way; seeks to a position outside
// [0, size] and unknown origins are refused with -1 (offsets from the current position and from
// the end may be negative); error always answers 0.
#include <minizip/ioapi.h>

#include <cstdint>

namespace quenda {

struct MemoryArchive {
    uint64_t size = 0;
};

zlib_filefunc64_def memoryFileFunctions(MemoryArchive& archive);

// The position that a minizip seek gives within [0, size], as the memory file functions seek;
// false (position unchanged) for a position outside or an unknown origin.
bool seekWithin(uint64_t& position, uint64_t size, ZPOS64_T offset, int origin);

}  // namespace quenda
