// Test child: writes each of its arguments, argv[0] first, as one frame on standard output.
#include <cstring>

#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    VormUtil::CCommFd out(-1, 1);
    out.connect();
    for (int i = 0; i < argc; ++i) {
        const auto n = static_cast<uint32_t>(std::strlen(argv[i]));
        uint8_t header[VormUtil::FrameHeaderSize];
        VormUtil::encodeFrameLength(n, header);
        out.writeAll(sizeof header, header);
        out.writeAll(n, argv[i]);
    }
    return 0;
}
