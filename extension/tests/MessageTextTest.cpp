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

}  // namespace
}  // namespace vormextension
