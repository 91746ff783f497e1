/*
 * Checks Base64 encoding and decoding against fixed vectors, the coreutils program and a table of
 * refused texts, then holds the block-wise decoder to the results of the whole one. Random inputs
 * come from generators with fixed seeds, so a failing case can be repeated. Refusals are compared
 * by their full message, so a change in wording or in the reported offset fails here.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "testsupport/TestEnv.h"

namespace {

// The generator comes in by reference, so a further call continues its sequence instead of
// repeating the same bytes.
std::string randomBytes(std::mt19937& rng, std::size_t n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    return bytes;
}

// Runs coreutils base64 with options on the content of a file; returns its output.
std::string coreutils(const std::string& options, const std::string& input) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "in", input);
    // Input and output pass through files, so NUL bytes and large inputs need not fit on a command
    // line.
    const std::string command =
        "base64 " + options + " '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return vormtest::readFile(dir / "out");
}

TEST(Base64Test, KnownVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(VormUtil::base64Encode(plain), encoded);
        EXPECT_EQ(VormUtil::base64Decode(encoded), plain);
    }
    // The explicit length 3 keeps the final NUL, which a plain literal would lose. The bits of FF
    // FE 00 split into 63, 63, 56 and 0, giving "//4A".
    EXPECT_EQ(VormUtil::base64Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
    EXPECT_EQ(VormUtil::base64Decode("//4A"), std::string("\xFF\xFE\x00", 3));
}

TEST(Base64Test, AgreesWithCoreutilsBothWays) {
    std::mt19937 rng(4648);
    // Every remainder of 3, the empty input and larger blocks.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 50000u, 50001u, 262145u}) {
        SCOPED_TRACE(n);
        const std::string bytes = randomBytes(rng, n);
        const std::string ours = VormUtil::base64Encode(bytes);
        // -w0 turns off line breaks and the closing newline; without it, output longer than 76
        // characters (57 input bytes) would differ.
        EXPECT_EQ(ours, coreutils("-w0", bytes));
        EXPECT_EQ(ours.size(), VormUtil::base64EncodedLength(n));
        EXPECT_EQ(coreutils("-d", ours), bytes);
        EXPECT_EQ(VormUtil::base64Decode(ours), bytes);
    }
}

TEST(Base64Test, RefusesEverythingButCanonicalPaddedBase64) {
    // The length is judged before the characters: "Zm9v\n" fails as length 5, while "Zm9v\nZm9"
    // has length 8 and gets as far as its line break. In "Zh==" the h stands for 33 (100001),
    // whose low four bits belong to no byte and must be zero; g is 32 (100000). Likewise 9 is 61
    // (111101), with a stray bit among its low two, and 8 is 60.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"Zg=", "length 3 is not a multiple of 4"},
        {"Zm9vY", "length 5 is not a multiple of 4"},
        {"Zg", "length 2 is not a multiple of 4"},  // padding left out
        {"Zm9v\n", "length 5 is not a multiple of 4"},
        {"Zm9v\nZm9", "character 0x0A at offset 4"},  // line break
        {"Zm 9", "character 0x20 at offset 2"},       // blank
        {"Zm9-", "character 0x2D at offset 3"},       // URL alphabet
        {"Zm9_", "character 0x5F at offset 3"},
        {std::string("Zm\0v", 4), "character 0x00 at offset 2"},
        {"Zm9v\xC3\xA4==", "character 0xC3 at offset 4"},
        {"Z=9v", "padding before the end at offset 1"},      // inner "="
        {"Zg==Zm9v", "padding before the end at offset 2"},  // padded group not last
        {"Z===", "padding before the end at offset 1"},
        {"====", "padding before the end at offset 0"},
        {"=Zm9", "padding before the end at offset 0"},
        {"Zh==", "non-zero bits before the padding at offset 1"},  // "Zg==" is canonical
        {"Zm9=", "non-zero bits before the padding at offset 2"},  // "Zm8=" is canonical
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting with content shows both a partial append and a cleared output.
        std::string out = "kept";
        try {
            VormUtil::base64DecodeAppend(c.text, out);
            ADD_FAILURE() << "accepted";
        } catch (const VormUtil::Base64Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid base64: ") + c.error);
        }
        EXPECT_EQ(out, "kept");  // nothing of a refused text is appended
    }
}

TEST(Base64Test, AppendAddsAfterExistingBytes) {
    std::string out = "ab";
    VormUtil::base64DecodeAppend("Zm9vYg==", out);
    VormUtil::base64DecodeAppend("", out);
    EXPECT_EQ(out, "abfoob");
}

// The message base64Decode gives for text, or "" when it accepts it.
template <class Fn>
std::string refusal(Fn&& fn) {
    // Only Base64Error becomes text; another exception passes through and fails the test.
    try {
        fn();
    } catch (const VormUtil::Base64Error& e) {
        return e.what();
    }
    return "";
}

TEST(Base64Test, InBlocksGivesTheSameBytesAndRefusalsAsAWholeDecode) {
    std::mt19937 rng(5);
    const std::string good = VormUtil::base64Encode(randomBytes(rng, 100001));
    // Several texts go wrong only after good groups, so the offset in the message must count from
    // the start of the whole text, not of the block.
    const std::string texts[] = {
        good,
        "Zm9vYg==",
        "",
        "Zg=",
        "Zg==Zm9v",
        "Zm9vZm9vZ===",
        "Zm9vZm9vZh==",
        good.substr(0, 40000) + "*" + good.substr(40001),  // a bad character in a later block
    };
    // Sizes that are no multiple of 3 are included: 1 is raised to 3 and 7 lowered to 6, as the
    // bound at the end of the loop expects. At 49152, the 100001 bytes still need at least three
    // calls.
    for (const std::size_t blockSize : {1u, 3u, 6u, 7u, 49152u}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(blockSize) + " " + text.substr(0, 16));
            std::string whole, joined, block;
            std::size_t largest = 0;
            const std::string expected = refusal([&] { whole = VormUtil::base64Decode(text); });
            const std::string got = refusal([&] {
                VormUtil::base64DecodeInBlocks(text, blockSize, block, [&](std::string_view bytes) {
                    largest = std::max(largest, bytes.size());
                    joined.append(bytes);
                });
            });
            EXPECT_EQ(got, expected);
            // After a refusal the bytes are not compared, since blocks before the bad one may
            // already have reached the callback.
            if (expected.empty()) {
                // EXPECT_TRUE keeps a failure from printing the whole 100001 bytes.
                EXPECT_TRUE(joined == whole);
            }
            EXPECT_LE(largest, std::max<std::size_t>(blockSize / 3, 1) * 3);
        }
    }
}

}  // namespace
