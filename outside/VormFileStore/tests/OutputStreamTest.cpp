// Completion of output chains: close() completes every stream of a chain and reports failures;
// a failure anywhere aborts what lies below, so a broken result is never committed.
#include <gtest/gtest.h>

#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

using namespace Vorm::Fs;

namespace {

// The bottom of a chain: keeps what it is given, can be made to fail after a number of bytes,
// and records how it ended.
class RecordingOutput : public CloseableOutputStream {
public:
    explicit RecordingOutput(size_t failAfter = SIZE_MAX) : buf_(failAfter) { rdbuf(&buf_); }
    void close() override {
        flush();
        if (!*this) throw std::runtime_error("recording output failed");
        closed = true;
    }
    void abort() noexcept override { aborted = true; }
    std::string data() const { return buf_.data; }
    bool closed = false;
    bool aborted = false;

private:
    struct Buf : std::streambuf {
        explicit Buf(size_t limit) : limit(limit) {}
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            if (data.size() + static_cast<size_t>(n) > limit) return 0;
            data.append(s, static_cast<size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
            char ch = traits_type::to_char_type(c);
            return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
        }
        size_t limit;
        std::string data;
    } buf_;
};

const std::vector<uint8_t> Key(33, 7), Iv(17, 9);

std::shared_ptr<std::ostream> chain(std::shared_ptr<RecordingOutput> bottom) {
    auto encrypting = std::make_shared<EncryptingOutputStream>(bottom, "AES256", Key, Iv);
    return std::make_shared<DeflatingOutputStream>(encrypting);
}

TEST(OutputStreams, CloseCompletesTheWholeChain) {
    auto bottom = std::make_shared<RecordingOutput>();
    auto top = chain(bottom);
    const std::string plain = fstest::sample(100000, 2, true);
    *top << plain;
    CloseStream(*top);
    EXPECT_TRUE(bottom->closed);
    EXPECT_FALSE(bottom->aborted);
    // Decrypt, then inflate, gives the data back.
    auto plainOut = fstest::output();
    auto inflating = std::make_shared<InflatingOutputStream>(plainOut);
    DecryptingOutputStream decrypting(inflating, "AES256", Key, Iv);
    decrypting << bottom->data();
    decrypting.close();
    EXPECT_EQ(plainOut->str(), plain);
    // Writing after close is refused.
    EXPECT_THROW(*top << "more", std::exception);
}

TEST(OutputStreams, ReleasingWithoutCloseCompletesToo) {
    auto bottom = std::make_shared<RecordingOutput>();
    {
        auto top = chain(bottom);
        *top << "abc";
    }
    EXPECT_FALSE(bottom->aborted);
    EXPECT_FALSE(bottom->closed);           // the bottom completes when its own last reference goes
    EXPECT_EQ(bottom->data().size(), 32u);  // gzip of "abc" (23 bytes) padded to two AES blocks
}

TEST(OutputStreams, AWriteFailureBelowIsReportedAndAbortsTheChain) {
    // Fails at the first write that reaches the bottom: during close (small data) ...
    {
        auto bottom = std::make_shared<RecordingOutput>(0);
        auto top = chain(bottom);
        *top << "abc";
        EXPECT_THROW(CloseStream(*top), std::runtime_error);
        EXPECT_TRUE(bottom->aborted);
        EXPECT_FALSE(bottom->closed);
    }
    // ... or while writing (large data), and then without close: the release aborts as well.
    {
        auto bottom = std::make_shared<RecordingOutput>(1000);
        auto top = chain(bottom);
        const std::string plain = fstest::sample(500000, 3);
        EXPECT_THROW(top->write(plain.data(), static_cast<std::streamsize>(plain.size())), std::runtime_error);
        top.reset();
        EXPECT_TRUE(bottom->aborted);
    }
    // ... or while segments of a large input are being deflated on other threads.
    {
        auto bottom = std::make_shared<RecordingOutput>(2u << 20);
        auto top = chain(bottom);
        const std::string plain = fstest::sample(10u << 20, 4);  // more than the segments in flight hold
        EXPECT_THROW(top->write(plain.data(), static_cast<std::streamsize>(plain.size())), std::runtime_error);
        EXPECT_THROW(*top << "more", std::exception);
        top.reset();
        EXPECT_TRUE(bottom->aborted);
        EXPECT_FALSE(bottom->closed);
    }
}

TEST(OutputStreams, AbortDiscardsDownTheChain) {
    auto bottom = std::make_shared<RecordingOutput>();
    auto top = chain(bottom);
    *top << "abc";
    AbortStream(*top);
    top.reset();
    EXPECT_TRUE(bottom->aborted);
    EXPECT_EQ(bottom->data(), "");
}

}  // namespace
