// Cipher keys: loaded on first cipher use from the registry, refused with a clear error when
// missing or of the wrong length, never shown.
#include <gtest/gtest.h>

#include <filesystem>

#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/KydCipherKeys.h"
#include "streamfactory/tests/TestKeys.h"

using namespace Vorm::Fs;

namespace {

// Filled by SetUp before the first test and read by the first test below. It stays empty when no
// exception comes, and then the searches for the expected words fail.
std::string g_errorBeforeKeys;
bool g_gzipBeforeKeys = false;

// Before any test: with no key configuration, formats without a cipher work and the first cipher
// use fails; then the test keys are written, and the next use loads them.
class KeysEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The registry file must be gone before the first cipher use. A file that is already
        // absent is no error to std::filesystem::remove, so a fresh run passes here as well.
        std::filesystem::remove(std::getenv("VORM_REGISTRY"));
        auto factory = StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
        try {
            // GZIP goes first and the flag is set between the two calls, so the flag tells which
            // one threw: true with a message means that only the cipher format was refused.
            factory->CreateOutputEncoder(fstest::output(), Formats::GZIP);
            g_gzipBeforeKeys = true;
            factory->CreateOutputEncoder(fstest::output(), Formats::AESENC);
        } catch (const std::exception& e) {
            g_errorBeforeKeys = e.what();
        }
        // Written only after the refused attempt. Writing it earlier would let the AESENC call
        // find its keys and leave no error to test.
        kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    }
};

// Registered during static initialization, since an environment must be known before RUN_ALL_TESTS
// starts. GoogleTest takes ownership and deletes the object.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[3];
    for (auto b : bytes) {
        // Two lowercase digits for each byte without separators, so 0x0a gives "0a"; the third
        // place in buf is for the terminating null.
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

TEST(KydCipherKeys, FirstCipherUseWithoutConfigurationFailsClearly) {
    EXPECT_TRUE(g_gzipBeforeKeys);
    EXPECT_NE(g_errorBeforeKeys.find("Cipher key configuration missing"), std::string::npos) << g_errorBeforeKeys;
    EXPECT_NE(g_errorBeforeKeys.find(KydCipherKeys::RegistryKey), std::string::npos) << g_errorBeforeKeys;
    EXPECT_NE(g_errorBeforeKeys.find("AESKey"), std::string::npos) << g_errorBeforeKeys;
    // Loaded afterwards, as written.
    EXPECT_EQ(KydCipherKeys::Get().aesKey, kydtest::processKeys().aesKey);
    EXPECT_EQ(KydCipherKeys::Get().ideaIv, kydtest::processKeys().ideaIv);
}

TEST(KydCipherKeys, MissingOrWrongLengthValuesAreRefused) {
    const auto good = kydtest::processKeys();
    struct Case {
        const char* what;
        KydCipherKeys keys;
        const char* value;
        const char* message;
    };
    std::vector<Case> cases;
    // Works on a copy of good, so each case differs from a valid set in one value only.
    auto with = [&](auto change) {
        KydCipherKeys k = good;
        change(k);
        return k;
    };
    // An emptied value is left out of the text by registryText, so this case tests absence and not
    // a length of zero.
    cases.push_back({"AES key missing", with([](auto& k) { k.aesKey.clear(); }), "AESKey", "missing"});
    // One byte less than the full 33 gives the 32 that the message must report.
    cases.push_back(
        {"AES key 32 bytes", with([](auto& k) { k.aesKey.pop_back(); }), "AESKey", "must hold 33 bytes, it holds 32"});
    cases.push_back(
        {"AES vector 16 bytes", with([](auto& k) { k.aesIv.pop_back(); }), "AESInitialVector", "must hold 17 bytes"});
    cases.push_back(
        {"IDEA key 17 bytes", with([](auto& k) { k.ideaKey.push_back(1); }), "IDEAKey", "must hold 16 bytes"});
    cases.push_back({"IDEA vector missing", with([](auto& k) { k.ideaIv.clear(); }), "IDEAInitialVector", "missing"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kydtest::writeRegistry(kydtest::registryText(c.keys));
        try {
            // Load is called directly because each case must read the file just written.
            KydCipherKeys::Load();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.value), std::string::npos) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            EXPECT_NE(text.find("StoredFormats"), std::string::npos) << text;
            // The first four bytes, as eight hex digits, are the same in the shortened and
            // lengthened values, so the check holds for those cases too.
            for (const auto* v : {&good.aesKey, &good.aesIv, &good.ideaKey, &good.ideaIv})
                EXPECT_EQ(text.find(hex(*v).substr(0, 8)), std::string::npos) << "key bytes in the message";
        }
    }
    // A value of another type.
    kydtest::writeRegistry("Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(KydCipherKeys::RegistryKey) +
                           "]\r\n\"AESKey\"=\"text\"\r\n");
    EXPECT_THROW(KydCipherKeys::Load(), std::runtime_error);
    // Puts the good values back for later readers of the file and shows that a load succeeds after
    // the refusals.
    kydtest::writeRegistry(kydtest::registryText(good));
    EXPECT_EQ(KydCipherKeys::Load().aesKey, good.aesKey);
}

}  // namespace
