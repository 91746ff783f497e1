// Script string literals: any text reads back, and the literal is always UTF-8 with nothing that
// ends a line or the string.
#include <gtest/gtest.h>

#include <string>

#include "outside/Valdex/Valdex.h"
#include "platform/text/ScriptString.h"
#include "platform/text/Utf8.h"

using vorm::text::scriptString;

TEST(ScriptString, ReadsBackAsTheSameText) {
    const std::string texts[] = {"",
                                 R"({"a":"b\"c","d":[1,2]})",
                                 "line\nbreak\ttab\r\x01\x7f",
                                 "\\\\\"",
                                 "</script><script>alert(1)</script>",
                                 "\xE2\x80\xA8\xE2\x80\xA9 \xC3\xA4\xF0\x9F\x98\x80",
                                 "\");alert(1);(\""};
    for (const auto& text : texts) {
        const std::string literal = scriptString(text);
        EXPECT_EQ(literal.find('\n'), std::string::npos);
        EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(OTX::FromJSON(literal).String(), text) << literal;
    }
}

TEST(ScriptString, IllFormedBytesBecomeReplacementCharacters) {
    const struct {
        std::string text;
        std::string readBack;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3\xA9\xC3", "\xC3\xA9\xEF\xBF\xBD"},  // cut inside the last character
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a cut separator does not swallow the quote
    };
    for (const auto& c : cases) {
        const std::string literal = scriptString(c.text);
        EXPECT_TRUE(vorm::text::isValidUtf8(literal)) << literal;
        EXPECT_EQ(OTX::FromJSON(literal).String(), c.readBack) << literal;
    }
}
