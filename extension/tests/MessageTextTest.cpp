#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "extension/MessageText.h"
#include "outside/Valdex/Valdex.h"
#include "platform/text/Utf8.h"

namespace vormextension {
namespace {

// Each message's text is its JSON alone, whatever the thread's buffer held before, and the
// thread's texts are its own.
TEST(MessageText, EachTextIsItsMessageAlone) {
    const std::vector<COtxValue> messages = {
        COtxMap({{COtxString("response"), COtxString("a\"b\\c\n")}, {COtxString("id"), COtxInt(7, 2)}}),
        COtxMap({{COtxString("value"), COtxString(std::string(3 << 20, 'x'))}}),
        COtxList({COtxString("\xC3\xA9"), COtxString("bad \xFF byte"), COtxFloat(1.5)}),
        COtxString(""),
    };
    const auto check = [&] {
        for (int round = 0; round < 3; ++round) {
            for (const COtxValue& message : messages) {
                const std::string json = message.ToJSON().String();
                {
                    const MessageText text(message);
                    ASSERT_EQ(text.text(), json);
                }
                MessageText text(message);
                text.makeValidUtf8();
                ASSERT_EQ(text.text(), vorm::text::validUtf8(json));
            }
        }
    };
    check();
    std::thread other(check);
    check();
    other.join();
}

// A response's text made without its map is the map's text.
TEST(MessageText, AResponseReadsAsItsMap) {
    const COtxValue values[] = {
        COtxValue(),
        COtxString("quote \" back \\ \x01 \xFF"),
        COtxByteField({0x0A, 0xFF}),
        COtxException(29, "gone"),
        COtxList({COtxInt(-1, 2), COtxFloat(2.5), COtxBool(false)}),
        COtxMap({{COtxString("nested"), COtxByteField({1})}, {COtxInt(3, 2), COtxString("key not a text")}}),
    };
    const COtxValue ids[] = {COtxInt(12, 2), COtxString("r-\"1"), COtxValue()};
    for (const COtxValue& value : values) {
        for (const COtxValue& id : ids) {
            const std::string name = "Name \"x\"";
            const COtxValue type = COtxString("Success");
            const COtxValue map = COtxMap({{COtxString("response"), COtxString(name)},
                                           {COtxString("id"), id},
                                           {COtxString("type"), type},
                                           {COtxString("value"), value}});
            const std::string expected = map.ToJSON().String();
            const MessageText text(name, id, type, value);
            EXPECT_EQ(text.text(), expected);
        }
    }
}

}  // namespace
}  // namespace vormextension
