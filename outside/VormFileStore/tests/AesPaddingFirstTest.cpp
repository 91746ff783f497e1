// AES256 decryption checked before it is read: only the last block is decrypted up front, the
// source is left where it was, and the rest streams through DecryptingInputStream.
#include <gtest/gtest.h>

#include <streambuf>

#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CipherTransform.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

using namespace Vorm::Fs;

namespace {

// The sizes are those of AesKeyLength and AesIvLength in CipherKeyConfig.h.
const std::vector<uint8_t> Key(33, 0x21), Iv(17, 0x43);

std::string encrypt(const std::string& plain, const std::vector<uint8_t>& key = Key) {
    auto sink = fstest::output();
    EncryptingOutputStream out(sink, "AES256", key, Iv);
    out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    out.close();
    return sink->str();
}

// Hands out its bytes and cannot seek, as a pipe.
class PipeBuf : public std::streambuf {
public:
    // Points the get area at the object's own copy of the bytes. The seek functions are not
    // overridden, and the defaults of std::streambuf report failure.
    explicit PipeBuf(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

TEST(AesPaddingFirst, RightKeyLeavesTheSourceWhereItWasAndDecryptsAsAStream) {
    const std::string prefix = "head";  // the encrypted data starts after bytes already read
    // The small sizes lie around the 16-byte block: empty, one short, exact and one over. 70000 is
    // 4375 whole blocks, and 200003 leaves 3 bytes over.
    for (const size_t n : {0u, 15u, 16u, 17u, 70000u, 200003u}) {
        SCOPED_TRACE(n);
        const std::string plain = fstest::sample(n, 5);
        auto source = fstest::input(prefix + encrypt(plain));
        source->ignore(static_cast<std::streamsize>(prefix.size()));
        EXPECT_TRUE(CheckAesPaddingFirst(*source, Key, Iv));
        EXPECT_EQ(source->tellg(), std::streampos(static_cast<std::streamoff>(prefix.size())));
        // Decrypts from the source's current position, so the text matches only if the check went
        // back to just after the prefix.
        DecryptingInputStream decrypted(source, "AES256", Key, Iv);
        EXPECT_TRUE(fstest::readAll(decrypted) == plain);
    }
}

TEST(AesPaddingFirst, WrongKeyTruncatedAndCorruptDataFailBeforeAnythingIsRead) {
    const std::string good = encrypt(fstest::sample(100000, 6));
    const std::string oneBlock = encrypt("");
    std::vector<uint8_t> otherKey = Key;
    // A single flipped bit is enough to make it a different key.
    otherKey[3] ^= 1;
    // 100000 is a multiple of 16, so the last encrypted block is padding alone. Dropping that
    // block leaves whole blocks that end in sample data, hence bad padding; dropping one byte
    // leaves a partial block, hence truncated.
    const struct {
        const char* what;
        std::string data;
        std::vector<uint8_t> key;
        const char* message;
    } cases[] = {
        {"wrong key", good, otherKey, "bad padding"},
        {"wrong key, one block", oneBlock, otherKey, "bad padding"},
        {"empty", "", Key, "truncated"},
        {"one byte short", good.substr(0, good.size() - 1), Key, "truncated"},
        {"one block short", good.substr(0, good.size() - 16), Key, "bad padding"},
        {"last byte corrupt", good.substr(0, good.size() - 1) + char(good.back() ^ 0x5A), Key, "bad padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = fstest::input(c.data);
        try {
            CheckAesPaddingFirst(*source, c.key, Iv);
            // Records the failure without leaving the loop, so the position check below still runs
            // for this case.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The source must be back at its start even when the check throws.
        EXPECT_EQ(source->tellg(), std::streampos(0));
    }
}

TEST(AesPaddingFirst, ASourceThatCannotSeekIsLeftUntouched) {
    const std::string encrypted = encrypt(fstest::sample(5000, 7));
    PipeBuf pipe(encrypted);
    std::istream source(&pipe);
    // False means the check could not be made, as opposed to an exception for data that fails it.
    // Reading every byte afterwards shows that none was consumed in finding out.
    EXPECT_FALSE(CheckAesPaddingFirst(source, Key, Iv));
    EXPECT_TRUE(fstest::readAll(source) == encrypted);
}

}  // namespace
