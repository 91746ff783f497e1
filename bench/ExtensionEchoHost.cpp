// Echo host for the extension benchmarks: reads frames (4-byte little-endian length, payload) on
// its standard input and writes each back unchanged, or, with the argument "small", answers each
// with the frame "{}"; frames read ahead into one reused buffer, one write per answer. Ends at
// end of input.
#include <csignal>
#include <cstdint>
#include <cstring>

#include "bench/BareHostIo.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    const char smallAnswer[] = {2, 0, 0, 0, '{', '}'};
    barehost::FrameReader reader;
    char* frame = nullptr;
    uint32_t length = 0;
    while (reader.next(frame, length)) {
        if (!(small ? barehost::writeAll(smallAnswer, sizeof smallAnswer)
                    : barehost::writeAll(frame, 4 + std::size_t{length})))
            return 0;
    }
    return 0;
}
