#pragma once
// Whole reads from standard input and whole writes to standard output for the bare benchmark
// hosts; false at end of input or on any error.
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace barehost {

inline bool readAll(void* buffer, std::size_t length) {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::read(0, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeAll(const void* buffer, std::size_t length) {
    const auto* p = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::write(1, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace barehost
