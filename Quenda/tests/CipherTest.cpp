// ModuleCryptage against libgcrypt's IDEA and the published IDEA test vector: single blocks, the
// stored format's tails, the file and buffer variants, the restart at the initial vector, and the
// set-up without key material.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Quenda/ModuleCryptage.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"

using quenda::ModuleCryptage;
using namespace quendatest;

namespace {

// Takes the bytes by value because DecrypterBuffer works in place: the caller's string stays
// sealed and the changed copy is returned.
std::string decipherBuffer(ModuleCryptage& m, std::string bytes) {
    EXPECT_EQ(m.DecrypterBuffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0);
    return bytes;
}

// The two file names are the same on every call, so a short result after a longer one in the same
// folder also shows that the plain file is truncated.
std::string decipherFile(ModuleCryptage& m, const vormtest::TempDir& dir, const std::string& bytes) {
    vormtest::writeFile(dir / "ciphered", bytes);
    EXPECT_EQ(m.DecrypterFichier((dir / "ciphered").c_str(), (dir / "plain").c_str()), 0);
    return vormtest::readFile(dir / "plain");
}

// b must be at least as long as a, whose length the result takes.
std::string xorBytes(const std::string& a, const std::string& b) {
    std::string out(a.size(), '\0');
    for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// Installs the test keys before each test, so that a registry rewritten by one test does not reach
// the next.
class Cipher : public ::testing::Test {
protected:
    void SetUp() override { installKeys(); }
    const std::string iv_{keys().ideaIv.begin(), keys().ideaIv.end()};
};

}  // namespace

TEST_F(Cipher, SingleBlocksMatchThePublishedVectorAndLibgcrypt) {
    // The published vector: key 0001 0002 ... 0008, plain 0000 0001 0002 0003 -> 11FB ED2B 0198 6DE5.
    auto vector = keys();
    vector.ideaKey = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    // With a zero vector the chaining changes nothing in the first block, which can then be
    // compared directly with the published plain text.
    vector.ideaIv.assign(8, 0);
    kydtest::writeRegistry(kydtest::registryText(vector));
    {
        // Built after the registry is written, because the constructor is where the keys are read.
        ModuleCryptage m;
        ASSERT_TRUE(m.ready());
        // The length is given because the expected plain text starts with zero bytes, where a bare
        // literal would end.
        EXPECT_EQ(decipherBuffer(m, std::string("\x11\xFB\xED\x2B\x01\x98\x6D\xE5", 8)),
                  std::string("\x00\x00\x00\x01\x00\x02\x00\x03", 8));
    }
    installKeys();
    ModuleCryptage m;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const std::string block = fstest::sample(8, seed);
        // For a first block, CBC gives the block decryption XOR the initial vector. Each call
        // restarts the chain, so all eight samples count as first blocks.
        EXPECT_EQ(decipherBuffer(m, block), xorBytes(ideaBlock(keys().ideaKey, block, true), iv_)) << seed;
    }
}

TEST_F(Cipher, StoredTailsDecipherInBothVariants) {
    ModuleCryptage m;
    ASSERT_TRUE(m.ready());
    vormtest::TempDir dir;
    // The lengths cover an empty file, a lone tail, one whole block, two blocks with a tail (21 =
    // 2 * 8 + 5), 13 bytes spilling into a second 1 MiB chunk, and exactly three chunks.
    for (size_t length : {size_t{0}, size_t{5}, size_t{8}, size_t{21}, size_t{(1 << 20) + 13}, size_t{3 << 20}}) {
        SCOPED_TRACE(length);
        const std::string plain = fstest::sample(length, static_cast<unsigned>(length));
        const std::string sealed = seal(plain);
        ASSERT_EQ(sealed.size(), length);
        EXPECT_EQ(decipherFile(m, dir, sealed), plain);
        // The buffer variant refuses length 0 with 46, while the file variant turns an empty file
        // into an empty file.
        if (length) {
            EXPECT_EQ(decipherBuffer(m, sealed), plain);
        }
    }
    // The Part's rule for the tail: the previous cipher block (or the vector) XOR the tail.
    const std::string five = fstest::sample(5, 7);
    EXPECT_EQ(decipherFile(m, dir, five), xorBytes(five, iv_));
    const std::string sealed = seal(fstest::sample(21, 9));
    // The tail is bytes 16 to 20; the cipher block before it is bytes 8 to 15, of which the first
    // five are used.
    EXPECT_EQ(decipherBuffer(m, sealed).substr(16), xorBytes(sealed.substr(16), sealed.substr(8, 5)));
}

TEST_F(Cipher, OneObjectRestartsAtTheInitialVector) {
    ModuleCryptage m;
    vormtest::TempDir dir;
    const std::string plain = fstest::sample(1000, 3);
    const std::string sealed = seal(plain);
    EXPECT_EQ(decipherFile(m, dir, sealed), plain);
    EXPECT_EQ(decipherFile(m, dir, sealed), plain);
    // Switches from the file variant to the buffer variant on the same cipher: a chain left over
    // from the call before would garble the first block.
    EXPECT_EQ(decipherBuffer(m, sealed), plain);
    EXPECT_EQ(decipherBuffer(m, sealed), plain);
}

TEST_F(Cipher, SetUpFailsWithoutItsKeyMaterial) {
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    struct Case {
        const char* what;
        std::string registry;  // "" : no registry file
        const char* named;
    };
    auto noKey = keys();
    noKey.ideaKey.clear();
    auto shortIv = keys();
    shortIv.ideaIv = cut(shortIv.ideaIv, 7);
    auto longKey = keys();
    longKey.ideaKey.push_back(1);
    // The key is present here but as a quoted string, so the set-up has to reject its form and not
    // its absence.
    std::string asText = kydtest::registryText(noKey) + "\"IDEAKey\"=\"0123456789abcdef\"\r\n";
    const Case cases[] = {
        {"no registry file", "", "IDEAKey"},
        {"no key", kydtest::registryText(noKey), "IDEAKey"},
        {"short vector", kydtest::registryText(shortIv), "IDEAInitialVector"},
        {"long key", kydtest::registryText(longKey), "IDEAKey"},
        {"key as text", asText, "IDEAKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the file left by SetUp or by the case before, so that an empty registry text
        // really means no file.
        std::filesystem::remove(std::getenv("VORM_REGISTRY"));
        if (!c.registry.empty()) kydtest::writeRegistry(c.registry);
        // The object is built inside the capture because the constructor writes the message.
        // DecrypterBuffer must then answer 46 on its own; a set-up that wrongly succeeds gives 0
        // and fails the check.
        const Captured out = capture([] {
            ModuleCryptage m;
            std::string bytes = "12345678";
            return m.ready() ? 0 : m.DecrypterBuffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
        });
        EXPECT_EQ(out.result, 46);
        EXPECT_NE(out.err.find(c.named), std::string::npos) << out.err;
        EXPECT_TRUE(out.out.empty());
        for (const auto& secret : {keys().ideaKey, keys().ideaIv}) {
            char hex[3];
            std::string spelled;
            for (uint8_t b : secret) {
                // Spells the secret as one run of lower-case hex digits, two for each byte, to
                // look for it in the message.
                std::snprintf(hex, sizeof hex, "%02x", b);
                spelled += hex;
            }
            EXPECT_EQ(out.err.find(spelled), std::string::npos);
        }
    }
    installKeys();
}
