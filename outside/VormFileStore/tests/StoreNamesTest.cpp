// Names as folder entries: one safe component each, decoded back exactly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "outside/VormFileStore/StoreNames.h"
#include "platform/text/Utf8.h"

using namespace Vorm::Fs;

namespace {

TEST(StoreNames, EveryNameIsOneSafeComponentAndRoundTrips) {
    const std::string hostile[] = {"",
                                   ".",
                                   "..",
                                   "../../etc/passwd",
                                   "/abs",
                                   "a/b",
                                   "C:\\x",
                                   "\\\\host",
                                   std::string("nul\0byte", 8),
                                   ".hidden",
                                   ".meta-x",
                                   ".tmp-1",
                                   "%",
                                   "%41",
                                   "a b\tc\n",
                                   "日本語.otx",
                                   "*?"};
    for (const auto& name : hostile) {
        const std::string c = EncodeStoreName(name);
        SCOPED_TRACE(c);
        EXPECT_FALSE(c.empty());
        // A leading dot is kept for the store's own entries, such as ".meta-f", and ruling it out
        // also excludes "." and "..".
        EXPECT_NE(c[0], '.');
        EXPECT_NE(c, "..");
        EXPECT_EQ(c.find_first_of(std::string("/\\\0", 3)), std::string::npos);
        EXPECT_EQ(DecodeStoreName(c), name);
    }
    EXPECT_EQ(EncodeStoreName("plain-name_1.otx"), "plain-name_1.otx");

    // The fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string name;
        for (int n = static_cast<int>(rng() % 30); n > 0; --n) {
            // One character in four comes from the whole Unicode range, the others from below
            // 0x100, where separators, control characters and the percent sign are.
            char32_t cp = rng() % 4 == 0 ? rng() % 0x110000 : rng() % 0x100;
            // Surrogates have no valid UTF-8 form, and a name holding one would be refused.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            vorm::text::appendUtf8(name, cp);
        }
        // An escaped byte takes three characters, so 80 bytes need at most 240; an entry of 241 is
        // refused further down.
        if (name.size() > 80) continue;  // its spelling may be longer than one component
        EXPECT_EQ(DecodeStoreName(EncodeStoreName(name)), name);
    }
    // 100 slashes would take 300 characters.
    EXPECT_THROW(EncodeStoreName(std::string(100, '/')), std::runtime_error);
}

// Names that are not UTF-8 are refused: a peer could never name such a file again.
TEST(StoreNames, NamesThatAreNotUtf8AreRefused) {
    // A byte that never occurs in UTF-8, a sequence cut short, an overlong slash and a surrogate.
    for (const std::string name : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80.txt"}) {
        EXPECT_THROW(EncodeStoreName(name), std::runtime_error) << name;
        std::string spelled;
        // Spells the name as an entry with upper-case escapes, "a\xC3" becoming "a%C3", to check
        // that decoding refuses it as well.
        for (unsigned char c : name) {
            static const char digits[] = "0123456789ABCDEF";
            spelled +=
                c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string{'%', digits[c >> 4], digits[c & 15]};
        }
        EXPECT_EQ(DecodeStoreName(spelled), std::nullopt) << spelled;
    }
}

// The refusal of a long name quotes its start without cutting a character.
TEST(StoreNames, TooLongNameIsQuotedAtACharacterBoundary) {
    // The single "a" puts each two-byte character at an odd offset, so a cut after an even number
    // of bytes would split one.
    std::string name = "a";
    for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
    try {
        EncodeStoreName(name);
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(vorm::text::isValidUtf8(text)) << text;
        EXPECT_NE(text.find("a\xC3\xA9"), std::string::npos);
    }
}

TEST(StoreNames, OnlyCanonicalEntriesDecode) {
    std::string accents;  // a file dropped into the folder by hand: raw bytes, too long to spell
    // 41 characters are 82 bytes, or 246 characters once escaped, which is over the limit.
    for (int i = 0; i < 41; ++i) accents += "\xC3\xA9";
    // Lower-case digits, an escape for a letter that needs none, broken escapes and raw bytes all
    // fail, so no two entries stand for the same name.
    for (const std::string& entry : std::vector<std::string>{"%2e", "%41", "%4", "a%", "%zz", ".x", "a%2Fb%2",
                                                             "\xC3\xA9", accents + ".txt", std::string(241, 'x')})
        EXPECT_EQ(DecodeStoreName(entry), std::nullopt) << entry;
}

TEST(StoreNames, Patterns) {
    // Matching is case-sensitive and covers the whole text: "*-F" does not match "ODX", and an
    // empty pattern matches only empty text.
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"*", "", true},          {"*", "anything", true},  {"OTX", "OTX", true},   {"OTX", "otx", false},
                 {"O?X", "OAX", true},     {"O*", "ODX-F", true},    {"*-F", "ODX-F", true}, {"*-F", "ODX", false},
                 {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},         {"", "x", false}};
    for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
