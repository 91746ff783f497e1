#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "extension/MessageFrame.h"
#include "extension/MessageText.h"
#include "outside/Valdex/Valdex.h"

namespace vormextension {
namespace {

// The frames a chunker makes of the message's text, repaired to UTF-8 first.
std::string chunkerFrames(const MessageText& text, uint32_t number) {
    std::string frames;
    Chunker(number, text.text(), MaxChunkSize).appendTo(frames);
    return frames;
}

const uint32_t Numbers[] = {1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// The frame is the one a chunker makes of the message's text, byte for byte, ill-formed UTF-8
// repaired as in the text.
TEST(MessageFrame, IsTheChunkersFrameOfTheText) {
    const COtxValue values[] = {
        COtxValue(),
        COtxString("quote \" back \\ \x01 \n \xC3\xA9 bad \xFF\xC3 end \xE2\x82"),
        COtxByteField({0x0A, 0xFF}),
        COtxException(29, "gone"),
        COtxList({COtxInt(-1, 2), COtxFloat(2.5), COtxBool(false), COtxString(std::string(70, 'x'))}),
        COtxMap({{COtxString("nested \"k\""), COtxByteField({1})}, {COtxInt(3, 2), COtxString("\x1F\\")}}),
    };
    for (const uint32_t number : Numbers) {
        for (const COtxValue& value : values) {
            const COtxValue message = COtxMap({{COtxString("event"), COtxString("E")}, {COtxString("value"), value}});
            std::string expected;
            {
                MessageText text(message);
                text.makeValidUtf8();
                expected = chunkerFrames(text, number);
            }
            MessageFrame frame(message);
            ASSERT_TRUE(frame.made());
            frame.makeValidUtf8();
            EXPECT_EQ(frame.finish(number), expected) << message.ToJSON().String();

            const std::string name = "Name \"x\" \xFF";
            const COtxValue id = COtxString("r-\"1");
            const COtxValue type = COtxString("Success");
            {
                MessageText text(name, id, type, value);
                text.makeValidUtf8();
                expected = chunkerFrames(text, number);
            }
            MessageFrame response(name, id, type, value);
            ASSERT_TRUE(response.made());
            response.makeValidUtf8();
            EXPECT_EQ(response.finish(number), expected) << value.ToJSON().String();

            // A request, its parameters the value.
            {
                const MessageText text(COtxMap({{COtxString("request"), COtxString(name)},
                                                {COtxString("id"), id},
                                                {COtxString("parameters"), value}}));
                expected = chunkerFrames(text, number);
            }
            MessageFrame request(MessageFrame::Request{}, name, id, value);
            ASSERT_TRUE(request.made());
            EXPECT_EQ(request.finish(number), expected) << value.ToJSON().String();
        }
    }
}

// A text that may take more than one piece is left to the chunker; the thread's next frame is
// whole again.
TEST(MessageFrame, ATextOfMoreThanOnePieceIsNotFramed) {
    // A string of n bytes is n + 2 bytes of JSON text and n + 4 inside the envelope's string.
    const std::size_t fits = MaxChunkSize - 4;
    const COtxValue atLimit = COtxString(std::string(fits, 'a'));
    {
        MessageFrame frame(atLimit);
        ASSERT_TRUE(frame.made());
        const MessageText text(atLimit);
        EXPECT_EQ(frame.finish(5), chunkerFrames(text, 5));
    }
    EXPECT_FALSE(MessageFrame(COtxString(std::string(fits + 1, 'a'))).made());
    EXPECT_FALSE(MessageFrame(COtxString(std::string(fits - 1, '"'))).made());
    EXPECT_FALSE(MessageFrame("Big", COtxInt(1, 2), COtxString("Success"), atLimit).made());
    EXPECT_FALSE(MessageFrame(MessageFrame::Request{}, "Big", COtxInt(1, 2), atLimit).made());
    EXPECT_FALSE(MessageFrame("Big", COtxInt(1, 2), COtxString("Success"),
                              COtxList(std::vector<COtxValue>(MaxChunkSize / 4, COtxString("x"))))
                     .made());

    // Ill-formed bytes take three each once repaired.
    MessageFrame outgrown(COtxString(std::string(fits / 2, '\xFF')));
    ASSERT_TRUE(outgrown.made());
    outgrown.makeValidUtf8();
    EXPECT_FALSE(outgrown.made());

    const COtxValue small = COtxMap({{COtxString("event"), COtxString("after")}});
    MessageFrame frame(small);
    ASSERT_TRUE(frame.made());
    const MessageText text(small);
    EXPECT_EQ(frame.finish(6), chunkerFrames(text, 6));
}

}  // namespace
}  // namespace vormextension
