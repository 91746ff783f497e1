#include "extension/FrameReadAhead.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/FrameFormat.h"

namespace vormextension {

using VormUtil::FrameHeaderSize;

FrameReadAhead::FrameReadAhead(std::shared_ptr<VormUtil::CComm> channel, uint32_t capacity)
    : channel_(std::move(channel)), capacity_(capacity), buffer_(std::size_t{capacity} + FrameHeaderSize + 1) {}

char* FrameReadAhead::nextFrame(uint32_t& length) {
    if (patchedValid_) {
        buffer_[patched_] = patchedByte_;
        patchedValid_ = false;
    }
    while (end_ - begin_ < FrameHeaderSize) fill(FrameHeaderSize);
    const uint32_t n = VormUtil::decodeFrameLength(reinterpret_cast<const uint8_t*>(buffer_.data() + begin_));
    if (n >= capacity_) throw std::runtime_error("Invalid length");
    const std::size_t whole = FrameHeaderSize + std::size_t{n};
    while (end_ - begin_ < whole) fill(whole);
    char* payload = buffer_.data() + begin_ + FrameHeaderSize;
    begin_ += whole;
    // The 0 after the payload takes the place of the next frame's first byte, if one was read.
    patched_ = begin_;
    patchedByte_ = buffer_[patched_];
    patchedValid_ = true;
    buffer_[patched_] = 0;
    if (begin_ == end_) begin_ = end_ = 0;
    length = n;
    return payload;
}

bool FrameReadAhead::frameReady() const {
    if (end_ - begin_ < FrameHeaderSize) return false;
    // The first byte may be the previous frame's terminating 0 for now.
    uint8_t header[FrameHeaderSize];
    std::memcpy(header, buffer_.data() + begin_, FrameHeaderSize);
    if (patchedValid_ && patched_ == begin_) header[0] = static_cast<uint8_t>(patchedByte_);
    const uint32_t n = VormUtil::decodeFrameLength(header);
    return n >= capacity_ || end_ - begin_ >= FrameHeaderSize + std::size_t{n};
}

std::string FrameReadAhead::unread(std::size_t max) const {
    std::string bytes(buffer_.data() + begin_, std::min(end_ - begin_, max));
    // The first byte may be the previous frame's terminating 0 for now.
    if (!bytes.empty() && patchedValid_ && patched_ == begin_) bytes[0] = patchedByte_;
    return bytes;
}

void FrameReadAhead::fill(std::size_t need) {
    // One byte stays free for the terminating 0.
    if (buffer_.size() - 1 - begin_ < need) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t room = buffer_.size() - 1 - end_;
    end_ += static_cast<std::size_t>(channel_->read(static_cast<uint32_t>(room), buffer_.data() + end_));
}

}  // namespace vormextension
