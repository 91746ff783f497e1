// Echo host for the extension benchmark: reads frames (4-byte little-endian length, payload) on
// its standard input and writes each back unchanged; ends at end of input.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <algorithm>
#include <unistd.h>
#include <vector>

namespace {

bool readAll(void* buffer, std::size_t length) {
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

bool writeAll(const void* buffer, std::size_t length) {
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

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<uint8_t> frame;
    for (;;) {
        uint8_t header[4];
        if (!readAll(header, 4)) return 0;
        const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        frame.resize(4 + std::size_t{n});
        std::copy(header, header + 4, frame.begin());
        if (!readAll(frame.data() + 4, n)) return 0;
        if (!writeAll(frame.data(), frame.size())) return 0;
    }
}
