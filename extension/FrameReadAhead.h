#pragma once
// Frame reader that reads ahead: each read takes as many bytes as the channel has ready (up to
// the buffer's room), so a read, and the wait before it, happens only when the buffer holds no
// whole frame. Frames are then cut from the one reused buffer. It must be the channel's only
// reader, since bytes past the current frame stay in its buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/CComm.h"

namespace vormextension {

class FrameReadAhead {
public:
    // Payloads of 0 to capacity - 1 bytes are accepted.
    FrameReadAhead(std::shared_ptr<VormUtil::CComm> channel, uint32_t capacity);

    // The next frame's payload, followed by a 0 byte; it stays valid until the next call, and the
    // caller may change it in place (up to the 0). A byte count of the capacity or more throws
    // "Invalid length" without reading the payload; the channel's failures ("Remote end closed",
    // "Cancelled", ...) reach the caller.
    char* nextFrame(uint32_t& length);

    // Whether the buffer holds the next frame whole, so that nextFrame() will not wait.
    bool frameReady() const;

    // Up to max bytes read but not taken as frames, from the next frame's length on (after a
    // failed nextFrame: from the length it refused or of the frame the channel's end cut short).
    std::string unread(std::size_t max) const;

private:
    // Reads at least once more; moves the bytes not yet taken to the front first when the buffer
    // lacks room for need bytes after begin_.
    void fill(std::size_t need);

    std::shared_ptr<VormUtil::CComm> channel_;
    const uint32_t capacity_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first byte not yet taken
    std::size_t end_ = 0;    // one past the last byte read
    // The byte that the previous frame's terminating 0 replaced, and where.
    std::size_t patched_ = 0;
    char patchedByte_ = 0;
    bool patchedValid_ = false;
};

}  // namespace vormextension
