#pragma once
// Whole reads and writes on a descriptor, retried on EINTR and short transfers; files set aside.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenda {

// Reads until size bytes are in or the input ends: the count read, or -1 on a read error.
ssize_t readFull(int fd, uint8_t* buf, size_t size);
// Writes all size bytes; false on an error.
bool writeFull(int fd, const uint8_t* buf, size_t size);

// A file of the caller's own in the folder of besidePath, open for reading and writing, mode 0600:
// without a name (O_TMPFILE) or, where the file system has no such files, created exclusively
// (never through a link) under a fresh name besidePath + AsideSuffix and unlinked at once.
// Nobody else opens it, and it goes with its descriptor, also when the process is killed. -1
// with errno when it cannot be made.
inline constexpr const char* AsideSuffix = "_A.zip.XXXXXX";
int openAside(const std::string& besidePath);

}  // namespace quenda
