// The frame reader on an arbitrary byte stream, in pieces of every size: it reads frames back to
// back until the input ends or a count reaches the capacity, each frame exactly the bytes its
// count names, and the buffer never grows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "util/CComm.h"
#include "util/CCommBufBinIn.h"
#include "util/FrameFormat.h"

namespace {

// Hands out the input in pieces of at most chunk bytes; "Remote end closed" at its end.
class BytesChannel : public VormUtil::CComm {
public:
    BytesChannel(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
    int32_t read(uint32_t length, void* buffer) override {
        if (position_ == size_) throw std::runtime_error("Remote end closed");
        const size_t n = std::min({static_cast<size_t>(length), size_ - position_, chunk_});
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<int32_t>(n);
    }
    size_t position() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses the piece size; a small capacity keeps "Invalid length" reachable.
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 16;
    constexpr uint32_t capacity = 4096;
    auto channel = std::make_shared<BytesChannel>(data + 1, size - 1, chunk);
    VormUtil::CCommBufBinIn reader(channel, capacity);
    size_t consumed = 0;
    for (;;) {
        try {
            reader.readFrame();
        } catch (const std::runtime_error&) {
            break;
        }
        const auto length = static_cast<size_t>(reader.writePtr() - reader.readPtr());
        if (length >= capacity) std::abort();
        uint8_t header[VormUtil::FrameHeaderSize];
        std::memcpy(header, data + 1 + consumed, sizeof header);
        if (VormUtil::decodeFrameLength(header) != length ||
            std::memcmp(reader.readPtr(), data + 1 + consumed + sizeof header, length) != 0)
            std::abort();
        consumed += sizeof header + length;
        if (channel->position() != consumed) std::abort();
    }
    return 0;
}
