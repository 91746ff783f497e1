/*
 * Carries reads and writes on past short transfers, and makes temporary files whose name is
 * already gone when the caller gets the descriptor.
 */
#include "Quenda/FileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace quenda {

ssize_t readFull(int fd, uint8_t* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of input is not an error: the caller sees a count below size.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool writeFull(int fd, const uint8_t* buf, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int openAside(const std::string& besidePath) {
    const size_t slash = besidePath.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : besidePath.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors lead to the named file; any other, such as EACCES, goes back with errno
    // set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = besidePath + AsideSuffix;
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace quenda
