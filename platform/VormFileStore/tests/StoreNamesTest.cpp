// Names as folder entries: one safe component each, decoded back exactly.
#include <gtest/gtest.h>

#include <random>

#include "platform/VormFileStore/StoreNames.h"

using namespace Vorm::Fs;

namespace {

// Covers the empty name, path separators, dot names, NUL, control characters, non-ASCII text and
// names that already look escaped. The ban on a leading dot also keeps entries apart from the
// .tmp- files that StoredFile.cpp creates.
TEST(StoreNames, EveryNameIsOneSafeComponentAndRoundTrips) {
    const std::string hostile[] = {"",       ".",        "..",         "../../etc/passwd", "/abs", "a/b",
                                   "C:\\x",  "\\\\host", std::string("nul\0byte", 8), ".hidden", ".meta-x",
                                   ".tmp-1", "%",        "%41",        "a b\tc\n",          "日本語.otx", "*?"};
    for (const auto& name : hostile) {
        const std::string c = EncodeStoreName(name);
        SCOPED_TRACE(c);
        EXPECT_FALSE(c.empty());
        EXPECT_NE(c[0], '.');
        EXPECT_NE(c, "..");
        // The explicit length 3 keeps the NUL in the searched set.
        EXPECT_EQ(c.find_first_of(std::string("/\\\0", 3)), std::string::npos);
        EXPECT_EQ(DecodeStoreName(c), name);
    }
    EXPECT_EQ(EncodeStoreName("plain-name_1.otx"), "plain-name_1.otx");

    // The fixed seed makes a failure repeatable; lengths run from 0 to 59 with arbitrary bytes.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string name(rng() % 60, '\0');
        for (auto& ch : name) ch = static_cast<char>(rng());
        EXPECT_EQ(DecodeStoreName(EncodeStoreName(name)), name);
    }
    // A name can be too much to encode; that is an exception, not a shortened entry.
    EXPECT_THROW(EncodeStoreName(std::string(100, '/')), std::runtime_error);
}

// Covers cut-off escapes, non-hex digits, a leading dot and escapes in a form the encoder does not
// write, so that two entries cannot mean one name.
TEST(StoreNames, OnlyCanonicalEntriesDecode) {
    for (const char* entry : {"%2e", "%41", "%4", "a%", "%zz", ".x", "a%2Fb%2"})
        EXPECT_EQ(DecodeStoreName(entry), std::nullopt) << entry;
}

// The pattern must cover the whole text, with case respected; a star may match nothing.
TEST(StoreNames, Patterns) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"*", "", true},        {"*", "anything", true}, {"OTX", "OTX", true}, {"OTX", "otx", false},
                 {"O?X", "OAX", true},   {"O*", "ODX-F", true},   {"*-F", "ODX-F", true}, {"*-F", "ODX", false},
                 {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},     {"", "x", false}};
    for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
