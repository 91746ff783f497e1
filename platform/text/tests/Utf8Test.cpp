// Checking, repairing and cutting UTF-8 text.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Utf8.h"

using namespace vorm::text;

TEST(Utf8, WellFormedAndIllFormedTexts) {
    const struct {
        std::string text;
        bool valid;
        // What validUtf8 must return: one U+FFFD for each ill-formed byte, not for each broken
        // sequence. ED A0 80 gives three, since ED allows no second byte above 9F and neither A0
        // nor 80 can start a character.
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", false, "\xEF\xBF\xBD"},                                                  // cut character
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\x80x", false, "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
        EXPECT_EQ(validUtf8(c.text), c.repaired) << c.text;
        // Repairing must leave nothing that the check still refuses.
        EXPECT_TRUE(isValidUtf8(validUtf8(c.text)));
    }
}

// ASCII is skipped word by word: what follows a run is still checked at every offset.
TEST(Utf8, CheckedAtEveryOffsetAfterAscii) {
    // 24 positions span three eight-byte words, so the tested bytes fall on each offset within a
    // word, across word borders and into the shorter rest at the end.
    for (std::size_t pos = 0; pos < 24; ++pos) {
        const std::string before(pos, 'a');
        const std::string after(24 - pos, 'b');
        EXPECT_FALSE(isValidUtf8(before + "\xFF" + after)) << pos;
        EXPECT_FALSE(isValidUtf8(before + "\xC3")) << pos;
        EXPECT_TRUE(isValidUtf8(before + "\xC3\xA9" + after)) << pos;
        EXPECT_TRUE(isValidUtf8(before + "\xF0\x9F\x98\x80")) << pos;
    }
}

TEST(Utf8, PrefixKeepsCharactersWhole) {
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
    // Characters start at bytes 0, 1, 2 and 5, and the text has 9 bytes. A limit of 4 cuts the
    // euro sign and steps back to 2; a limit of 8 cuts the last character and steps back to 5.
    const std::string mixed = "ab\xE2\x82\xAC\xF0\x9F\x98\x80";
    const struct {
        std::string text;
        std::size_t max;
        std::size_t length;
    } cases[] = {
        {"short", 64, 5},
        {accents, 64, 64},
        {accents, 63, 62},
        {"a" + accents, 64, 63},
        {mixed, 3, 2},
        {mixed, 4, 2},
        {mixed, 5, 5},
        {mixed, 8, 5},
        {mixed, 9, 9},
        {mixed, 0, 0},
        {"\x80\x80\x80\x80\x80", 2, 2},  // not UTF-8: cut where asked
    };
    for (const auto& c : cases) {
        const std::string_view prefix = utf8Prefix(c.text, c.max);
        EXPECT_EQ(prefix.size(), c.length) << c.text << " " << c.max;
        // The prefix is only cut, not repaired, so an ill-formed text may give an ill-formed
        // prefix.
        if (isValidUtf8(c.text)) {
            EXPECT_TRUE(isValidUtf8(prefix));
        }
    }
}
