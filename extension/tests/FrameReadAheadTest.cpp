// The read-ahead frame reader: frames cut right however the channel splits or joins them, the
// buffer reused across frames, and the length limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/FrameReadAhead.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"

using vormextension::FrameReadAhead;

namespace {

// Hands out at most step bytes per read.
class TrickleChannel : public vormtest::MemoryChannel {
public:
    TrickleChannel(std::string input, uint32_t step) : MemoryChannel(std::move(input)), step_(step) {}
    int32_t read(uint32_t length, void* buffer) override {
        // Caps only what is asked for; the base still decides how many bytes it gives and how it
        // reports the end.
        return MemoryChannel::read(std::min(length, step_), buffer);
    }

private:
    uint32_t step_;
};

std::vector<std::string> readAll(const std::vector<std::string>& payloads, uint32_t step, uint32_t capacity) {
    std::string input;
    for (const auto& p : payloads) input += vormtest::frame(p);
    auto channel = std::make_shared<TrickleChannel>(input, step);
    channel->connect();
    FrameReadAhead reader(channel, capacity);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        uint32_t length = 0;
        const char* frame = reader.nextFrame(length);
        // A zero byte must follow each frame, the empty one and the one of capacity - 1 bytes
        // included.
        EXPECT_EQ(frame[length], '\0');
        // Copied at once, because the next call may reuse the buffer that frame points into.
        out.emplace_back(frame, length);
    }
    try {
        uint32_t length = 0;
        reader.nextFrame(length);
        ADD_FAILURE() << "a frame after the end";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Remote end closed");
    }
    return out;
}

TEST(FrameReadAhead, FramesComeOutWholeHoweverTheChannelCutsThem) {
    // With capacity 16, the 15-byte payloads are the longest that fit with their closing zero. The
    // empty and the 1-byte frame that follow longer ones would show bytes left over in the buffer.
    const std::vector<std::string> payloads = {
        "{}", "", std::string(15, 'x'), "a", std::string(10, 'y'), std::string(15, 'z')};
    // A step of 1 cuts inside each header as well as each payload; 1000 exceeds the whole input,
    // so one read may bring several frames.
    for (uint32_t step : {1u, 3u, 7u, 19u, 1000u}) {
        EXPECT_EQ(readAll(payloads, step, 16), payloads) << "step " << step;
    }
}

TEST(FrameReadAhead, LengthOfTheCapacityIsRefusedBeforeThePayload) {
    auto channel =
        std::make_shared<TrickleChannel>(vormtest::frame("ok") + vormtest::frame(std::string(16, 'x')), 1000);
    channel->connect();
    // A length of 16 equals the capacity and leaves no room for the closing zero. The good frame
    // before it must still come out.
    FrameReadAhead reader(channel, 16);
    uint32_t length = 0;
    const char* first = reader.nextFrame(length);
    EXPECT_EQ(std::string(first, length), "ok");
    try {
        reader.nextFrame(length);
        ADD_FAILURE() << "an over-long frame was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid length");
    }
}

}  // namespace
