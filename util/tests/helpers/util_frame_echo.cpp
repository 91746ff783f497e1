// Test child: answers every frame on standard input with the same frame on standard output.
// Ends with 0 when its input ends; any other failure goes to standard error, exit code 3.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/process/Process.h"
#include "util/CCommBufBinIn.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/WriteFrame.h"

int main() {
    vorm::platform::ignoreSigpipe();
    auto channel = std::make_shared<VormUtil::CCommFd>(0, 1);
    try {
        channel->connect();
        VormUtil::CCommBufBinIn in(channel, VormUtil::FrameBufferCapacity);
        for (;;) {
            in.readFrame();
            VormUtil::writeFrame(*channel, in.readPtr(), static_cast<uint32_t>(in.writePtr() - in.readPtr()));
        }
    } catch (const std::exception& e) {
        if (std::string(e.what()) == "Remote end closed") return 0;
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
