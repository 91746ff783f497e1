/*
 * Sends a length-prefixed frame in one write when header and payload fit the limit, otherwise in
 * two.
 */
#include "util/WriteFrame.h"

#include <cstring>
#include <vector>

#include "util/FrameFormat.h"

namespace VormUtil {

namespace {

constexpr uint32_t OneWriteLimit = 65536;

}  // namespace

void writeFrame(CComm& channel, const void* data, uint32_t size) {
    uint8_t header[FrameHeaderSize];
    encodeFrameLength(size, header);
    // 65532 payload bytes still go in one write, 65533 in two; subtracting on this side keeps a
    // huge size from wrapping.
    if (size > OneWriteLimit - FrameHeaderSize) {
        channel.writeAll(sizeof header, header);
        channel.writeAll(size, data);
        return;
    }
    std::vector<uint8_t> frame(FrameHeaderSize + size);
    std::memcpy(frame.data(), header, FrameHeaderSize);
    if (size > 0) std::memcpy(frame.data() + FrameHeaderSize, data, size);
    channel.writeAll(static_cast<uint32_t>(frame.size()), frame.data());
}

}  // namespace VormUtil
