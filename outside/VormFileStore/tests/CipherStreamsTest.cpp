// AES256 and idea-cbc streams against libgcrypt used directly, round trips in every chunking,
// and refusal of truncated, corrupt and wrongly keyed input.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CipherTransform.h"
#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/EncryptionTranscoder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

using namespace Vorm::Fs;

namespace {

std::vector<uint8_t> bytes(size_t n, unsigned seed) {
    const std::string s = fstest::sample(n, seed);
    return {s.begin(), s.end()};
}

// One byte longer than AES-256 needs in both cases: referenceAes uses 32 key bytes and 16 vector
// bytes, so the streams must ignore the 33rd and the 17th to agree with it.
const std::vector<uint8_t> AesKey = bytes(33, 11), AesIv = bytes(17, 12);
const std::vector<uint8_t> IdeaKey = bytes(16, 13), IdeaIv = bytes(8, 14);

// Returns an open handle that the caller must close. ECB encrypts each block on its own, which
// leaves chaining and padding to the reference functions. The expectations don't stop the test, so
// a failed open is reported and the code runs on.
gcry_cipher_hd_t ecb(int algorithm, const std::vector<uint8_t>& key, size_t keyLength) {
    // libgcrypt wants this call before its other functions, as it initialises the library.
    gcry_check_version(nullptr);
    gcry_cipher_hd_t h = nullptr;
    EXPECT_EQ(gcry_cipher_open(&h, algorithm, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), keyLength), 0u);
    return h;
}

// AES-256-CBC with PKCS#7 written out by hand over libgcrypt's ECB: the first 32 key bytes and 16
// vector bytes.
std::string referenceAes(const std::string& plain) {
    auto h = ecb(GCRY_CIPHER_AES256, AesKey, 32);
    std::string data = plain;
    // Ranges from 1 to 16, never 0: 15 bytes get one byte of value 1, while 0 or 16 bytes get a
    // whole extra block of 16s. That is how decryption can always tell the padding from the data.
    const size_t pad = 16 - data.size() % 16;
    data.append(pad, static_cast<char>(pad));
    std::vector<uint8_t> chain(AesIv.begin(), AesIv.begin() + 16);
    for (size_t i = 0; i < data.size(); i += 16) {
        for (size_t j = 0; j < 16; ++j) data[i + j] = static_cast<char>(data[i + j] ^ chain[j]);
        // A null input of length 0 makes libgcrypt encrypt the buffer in place.
        gcry_cipher_encrypt(h, &data[i], 16, nullptr, 0);
        // Must follow the encryption, since the next block is chained to this block's cipher text
        // and not to its plain text.
        chain.assign(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + 16));
    }
    gcry_cipher_close(h);
    return data;
}

// The flashware scheme: CBC over whole blocks, a trailing partial block XORed with the previous
// cipher block (the vector when there is none), no padding.
std::string referenceIdea(const std::string& plain) {
    auto h = ecb(GCRY_CIPHER_IDEA, IdeaKey, 16);
    std::string data = plain;
    // Starting from the vector also covers inputs under 8 bytes: the block loop doesn't run, and
    // the tail loop XORs them with the vector itself.
    std::vector<uint8_t> chain = IdeaIv;
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        for (size_t j = 0; j < 8; ++j) data[i + j] = static_cast<char>(data[i + j] ^ chain[j]);
        gcry_cipher_encrypt(h, &data[i], 8, nullptr, 0);
        chain.assign(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + 8));
    }
    // Does nothing when the length is a multiple of 8. With 9 bytes, i is 8 here and the last byte
    // is XORed with the first byte of the only cipher block.
    for (size_t j = 0; i + j < data.size(); ++j) data[i + j] = static_cast<char>(data[i + j] ^ chain[j]);
    gcry_cipher_close(h);
    return data;
}

struct Cipher {
    const char* name;
    const std::vector<uint8_t>& key;
    const std::vector<uint8_t>& iv;
    std::string (*reference)(const std::string&);
};
const Cipher Ciphers[] = {{"AES256", AesKey, AesIv, referenceAes}, {"idea-cbc", IdeaKey, IdeaIv, referenceIdea}};
// Lengths on and around the 8 and 16 byte block edges and 65536, plus a long one that is no
// multiple of either block: 200003 leaves 3 bytes over, so AES pads it to 200016.
const size_t Lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65536, 65537, 200003};

// Pushes data through a transform in chunks of random sizes.
std::string transformChunked(ByteTransform& t, const std::string& data, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    size_t at = 0;
    while (at < data.size()) {
        // Gives 0 to 39 bytes, so chunks cut through blocks, span several of them, and are
        // sometimes empty; an empty update must change nothing.
        const size_t n = std::min<size_t>(data.size() - at, rng() % 40);
        t.update(data.data() + at, n, out);
        at += n;
    }
    // Needed even for empty data, where update is never called: AES encryption still owes a full
    // block of padding.
    t.finish(out);
    return out;
}

// Checks the bare block cipher that referenceIdea is built on, so that a mismatch in the other
// tests points to chaining or tail handling.
TEST(CipherStreams, IdeaOfLibgcryptMatchesThePublishedVector) {
    // Key 0001 0002 ... 0008, plain 0000 0001 0002 0003 -> 11FB ED2B 0198 6DE5.
    const std::vector<uint8_t> key = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    auto h = ecb(GCRY_CIPHER_IDEA, key, 16);
    uint8_t block[8] = {0, 0, 0, 1, 0, 2, 0, 3};
    gcry_cipher_encrypt(h, block, 8, nullptr, 0);
    gcry_cipher_close(h);
    const uint8_t expected[8] = {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

TEST(CipherStreams, KnownAnswersAndRoundTripsInEveryForm) {
    for (const auto& c : Ciphers) {
        for (size_t n : Lengths) {
            SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(n));
            const std::string plain = fstest::sample(n, static_cast<unsigned>(n));
            const std::string expected = c.reference(plain);
            if (std::string(c.name) == "idea-cbc") {
                EXPECT_EQ(expected.size(), plain.size());
            }

            // Output stream, input stream, transcoder and a chunked transform all agree.
            auto sink = fstest::output();
            {
                EncryptingOutputStream enc(sink, c.name, c.key, c.iv);
                enc.write(plain.data(), static_cast<std::streamsize>(plain.size()));
                // The sink is compared only after the close, because the padding can't be written
                // until the end of the data is known.
                enc.close();
            }
            EXPECT_EQ(sink->str(), expected);
            EncryptingInputStream encIn(fstest::input(plain), c.name, c.key, c.iv);
            EXPECT_EQ(fstest::readAll(encIn), expected);
            EncryptionTranscoder transcoder(c.name, c.key, c.iv);
            std::ostringstream viaTranscoder;
            auto source = fstest::input(plain);
            // The count returned is of bytes written, not read: 1 byte of plain text gives 16 for
            // AES and 1 for idea-cbc.
            EXPECT_EQ(transcoder.Encode(*source, viaTranscoder), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(viaTranscoder.str(), expected);
            auto chunked = MakeCipherTransform(c.name, c.key, c.iv, CipherDirection::Encrypt);
            EXPECT_EQ(transformChunked(*chunked, plain, 7), expected);

            // And back.
            auto back = fstest::output();
            {
                DecryptingOutputStream dec(back, c.name, c.key, c.iv);
                // Block boundaries never coincide with a write here, so the stream has to gather
                // each block itself.
                for (char ch : expected) dec.put(ch);  // one byte at a time
                dec.close();
            }
            EXPECT_EQ(back->str(), plain);
            std::ostringstream decoded;
            auto cipherText = fstest::input(expected);
            // The transcoder that encoded is used again, so nothing of the first run may carry
            // over into this one.
            EXPECT_EQ(transcoder.Decode(*cipherText, decoded), static_cast<int64_t>(plain.size()));
            EXPECT_EQ(decoded.str(), plain);
            auto dechunked = MakeCipherTransform(c.name, c.key, c.iv, CipherDirection::Decrypt);
            // A different seed from the encrypting side, so the two directions are cut at
            // different places.
            EXPECT_EQ(transformChunked(*dechunked, expected, 9), plain);
        }
    }
}

TEST(CipherStreams, AesRefusesTruncatedCorruptAndWronglyKeyedInput) {
    const std::string plain = fstest::sample(1000, 3);
    // 1000 bytes take 8 bytes of padding, which makes 1008, or 63 blocks.
    const std::string good = referenceAes(plain);
    std::vector<uint8_t> otherKey = AesKey;
    // Changes the first byte because a change to the 33rd would leave the effective key the same.
    otherKey[0] ^= 1;
    struct Case {
        const char* what;
        std::string data;
        std::vector<uint8_t> key;
        const char* message;
    } cases[] = {
        {"empty", "", AesKey, "truncated"},
        {"one byte short", good.substr(0, good.size() - 1), AesKey, "truncated"},
        {"one block short", good.substr(0, good.size() - 16), AesKey, "padding"},
        {"last block corrupt", good.substr(0, good.size() - 1) + char(good.back() ^ 0x55), AesKey, "padding"},
        {"wrong key", good, otherKey, "padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptionTranscoder transcoder("AES256", c.key, AesIv);
        std::ostringstream out;
        auto in = fstest::input(c.data);
        try {
            transcoder.Decode(*in, out);
            // Records the failure without leaving the loop, so the output stream below is still
            // tried with the same case.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The output stream reports it on close and aborts what it writes into.
        auto target = fstest::output();
        DecryptingOutputStream dec(target, "AES256", c.key, AesIv);
        // Nothing is expected to throw here: whether the last block holds valid padding is known
        // only once close marks the end.
        dec.write(c.data.data(), static_cast<std::streamsize>(c.data.size()));
        EXPECT_THROW(dec.close(), std::runtime_error);
        EXPECT_TRUE(target->bad());
    }
}

TEST(CipherStreams, RefusesUnknownCiphersAndKeysOfTheWrongLength) {
    const auto sink = fstest::output();
    EXPECT_THROW(EncryptingOutputStream(sink, "DES", AesKey, AesIv), std::runtime_error);
    // Each of these calls spoils one argument and keeps the others valid: a key one byte short,
    // then a vector of half a block, then AES sizes given to idea-cbc.
    EXPECT_THROW(EncryptingOutputStream(sink, "AES256", bytes(31, 1), AesIv), std::runtime_error);
    EXPECT_THROW(EncryptingOutputStream(sink, "AES256", AesKey, bytes(8, 1)), std::runtime_error);
    EXPECT_THROW(EncryptingOutputStream(sink, "idea-cbc", AesKey, IdeaIv), std::runtime_error);
    EXPECT_THROW(EncryptingOutputStream(sink, "idea-cbc", IdeaKey, AesIv), std::runtime_error);
    // 32 and 16 bytes are the same cipher as 33 and 17.
    const std::vector<uint8_t> key32(AesKey.begin(), AesKey.begin() + 32), iv16(AesIv.begin(), AesIv.begin() + 16);
    EncryptingInputStream a(fstest::input("abc"), "AES256", key32, iv16);
    EXPECT_EQ(fstest::readAll(a), referenceAes("abc"));
}

}  // namespace
