#pragma once
// Whole reads and writes on a descriptor, retried on EINTR and short transfers.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quenda {

// Reads until size bytes are in or the input ends: the count read, or -1 on a read error.
ssize_t readFull(int fd, uint8_t* buf, size_t size);
// Writes all size bytes; false on an error.
bool writeFull(int fd, const uint8_t* buf, size_t size);

}  // namespace quenda
