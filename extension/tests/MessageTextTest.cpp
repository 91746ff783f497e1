/*
 * Checks the JSON text of messages along two paths: MessageText, which makes one whole text, and
 * MessageParts, which gives pieces that are joined here. The value's own ToJSON is the reference
 * for MessageText, and MessageText in turn is the reference for the joined parts. Where
 * MessageParts reports that it was not made, only that result is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "extension/MessageParts.h"
#include "extension/MessageText.h"
#include "outside/Valdex/Valdex.h"
#include "platform/text/Utf8.h"

namespace vormextension {
namespace {

// Each message's text is its JSON alone, whatever the thread's buffer held before, and the
// thread's texts are its own.
TEST(MessageText, EachTextIsItsMessageAlone) {
    // The second message holds 3 << 20 = 3145728 bytes and shorter ones follow it, so bytes left
    // over from a longer text would show up in the comparison.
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
                    // The inner block ends this text before the same thread makes the next one.
                    const MessageText text(message);
                    ASSERT_EQ(text.text(), json);
                }
                MessageText text(message);
                text.makeValidUtf8();
                // The reference is repaired after the JSON is made, so repairing the finished text
                // must give the same bytes as repairing the whole JSON string.
                ASSERT_EQ(text.text(), vorm::text::validUtf8(json));
            }
        }
    };
    check();
    // Both threads run the check at the same time, so a buffer shared between them could mix their
    // texts. The closure refers to the local messages, which is why the join must come before the
    // function ends.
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
    // The quote in the second id, like those in the name, needs an escape outside the value as
    // well.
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
            // The comparison is byte for byte, so the order of the members has to match too.
            EXPECT_EQ(text.text(), expected);
        }
    }
}

// The parts of a message, joined, are its text; strings that would need an escape or a repair
// are part of the text, and a message with nothing to reference, or a repair to make, is left to
// MessageText.
TEST(MessageParts, JoinedPartsAreTheMessageText) {
    // Exactly MinReferenced bytes is the smallest size that counts as large; the list case below
    // also has a string one byte shorter.
    const std::string big(MessageParts::MinReferenced, 'x');
    // The three bytes at the end are one well-formed character, so text beyond ASCII alone must
    // not stop the parts from being made.
    const std::string bigUtf8 = std::string(MessageParts::MinReferenced, 'y') + "\xE2\x82\xAC";
    COtxValue otx = COtxMap({{COtxString("bytes"), COtxByteField({1, 2})}, {COtxString("text"), COtxString(big)}});
    otx.SetOTXJSON(true);
    const struct {
        const char* name;
        COtxValue value;
        bool made;
    } cases[] = {
        {"a large string alone", COtxString(big), true},
        {"a file answer", COtxMap({{COtxString("fileEncodedBase64"), COtxString(big)}, {COtxString("filename"), COtxString("a\"b.png")}}), true},
        {"strings in a list and a nested map",
         COtxList({COtxString(bigUtf8), COtxInt(3, 2), COtxMap({{COtxString("k"), COtxString(big)}}), COtxValue(),
                   COtxString(std::string(MessageParts::MinReferenced - 1, 'z'))}),
         true},
        {"a byte field beside, OTX form", otx, false},
        {"a key that is not a string", COtxMap({{COtxInt(1, 2), COtxString(big)}, {COtxString("b"), COtxString(big)}}), false},
        {"a large string with escapes", COtxString(big + "\"\n"), false},
        {"a large string that is not UTF-8", COtxString(big + "\xFF"), false},
        {"a small string that is not UTF-8 beside a large one",
         COtxMap({{COtxString("a"), COtxString(big)}, {COtxString("b"), COtxString("\xC3")}}), false},
        {"only small strings", COtxMap({{COtxString("a"), COtxString("b")}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageParts message(c.value);
        // The response wraps the same value in a short name, id and type, which must not change
        // whether parts can be made.
        const MessageParts response("GetFile", COtxInt(4, 2), COtxString("Success"), c.value);
        EXPECT_EQ(message.made(), c.made);
        EXPECT_EQ(response.made(), c.made);
        if (!c.made) continue;
        std::string joined;
        for (const std::string_view part : message.parts()) joined += part;
        // The temporary MessageText lives until the end of this statement, long enough for the
        // comparison. Comparing inside EXPECT_TRUE keeps the large texts out of a failure report.
        EXPECT_TRUE(joined == MessageText(c.value).text());
        // Without this the response's parts would be appended to the message's text.
        joined.clear();
        for (const std::string_view part : response.parts()) joined += part;
        EXPECT_TRUE(joined == MessageText("GetFile", COtxInt(4, 2), COtxString("Success"), c.value).text());
    }
}

}  // namespace
}  // namespace vormextension
