// Test child: writes each of its arguments, argv[0] first, as one frame on standard output.
#include <cstring>

#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/WriteFrame.h"

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    VormUtil::CCommFd out(-1, 1);
    out.connect();
    for (int i = 0; i < argc; ++i) {
        VormUtil::writeFrame(out, argv[i], static_cast<uint32_t>(std::strlen(argv[i])));
    }
    return 0;
}
