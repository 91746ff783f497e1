// Echo host for the extension benchmark: reads frames (4-byte little-endian length, payload) on
// its standard input and writes each back unchanged; ends at end of input.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <vector>

#include "bench/BareHostIo.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<uint8_t> frame;
    for (;;) {
        uint8_t header[4];
        if (!barehost::readAll(header, 4)) return 0;
        const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        frame.resize(4 + std::size_t{n});
        std::copy(header, header + 4, frame.begin());
        if (!barehost::readAll(frame.data() + 4, n)) return 0;
        if (!barehost::writeAll(frame.data(), frame.size())) return 0;
    }
}
