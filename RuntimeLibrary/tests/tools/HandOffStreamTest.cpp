// The hand-off stream gives its target every byte in order and closes it; a target that fails is
// said with its own message by a later write or by close(), and the target is aborted, never
// closed; abort() stops at once without writing what waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>

#include "RuntimeLibrary/tools/HandOffStream.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

namespace {

// Keeps what it is given; fails once it holds failAfter bytes, or at close; each write may take
// a while, as a slow disk's.
class Recorder : public Vorm::Fs::CloseableOutputStream {
public:
    Recorder(std::size_t failAfter, bool failAtClose, std::chrono::milliseconds perWrite)
        : buffer_(*this, failAfter, perWrite), failAtClose_(failAtClose) {
        rdbuf(&buffer_);
        exceptions(std::ios::badbit);
    }
    void close() override {
        if (failAtClose_) throw std::runtime_error("the target cannot finish");
        closed = true;
    }
    void abort() noexcept override { aborted = true; }
    std::string bytes() {
        const std::lock_guard<std::mutex> lock(buffer_.mutex);
        return buffer_.bytes;
    }

    bool closed = false;
    bool aborted = false;

private:
    struct Buffer : std::streambuf {
        Buffer(Recorder& owner, std::size_t failAfter, std::chrono::milliseconds perWrite)
            : owner(owner), failAfter(failAfter), perWrite(perWrite) {}
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::this_thread::sleep_for(perWrite);
            const std::lock_guard<std::mutex> lock(mutex);
            if (bytes.size() + static_cast<std::size_t>(n) > failAfter) throw std::runtime_error("the disk is full");
            bytes.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            const char one = traits_type::to_char_type(c);
            return xsputn(&one, 1) == 1 ? c : traits_type::eof();
        }
        Recorder& owner;
        std::size_t failAfter;
        std::chrono::milliseconds perWrite;
        std::mutex mutex;
        std::string bytes;
    };
    Buffer buffer_;
    bool failAtClose_;
};

// Writes plain in pieces of a few odd sizes; the message of the first failure, or "".
std::string writeInPieces(std::ostream& out, const std::string& plain) {
    static const std::size_t pieces[] = {1, 70001, 3, 1 << 20, 333333};
    try {
        for (std::size_t at = 0, i = 0; at < plain.size(); ++i) {
            const std::size_t n = std::min(pieces[i % 5], plain.size() - at);
            out.write(plain.data() + at, static_cast<std::streamsize>(n));
            at += n;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(HandOffStream, TheTargetGetsEveryByteInOrderOrItsFailureIsSaid) {
    const std::string plain = fstest::sample(9 * 1024 * 1024 + 5, 2);
    const struct {
        const char* what;
        std::size_t failAfter;
        bool failAtClose;
        std::string writeFails;  // what a write says, "" when the writes succeed
        std::string closeFails;  // what close() says, "" when it succeeds
    } cases[] = {
        {"all goes well", SIZE_MAX, false, "", ""},
        {"the target fails early", 3 * 1024 * 1024, false, "the disk is full",
         "The output stream failed earlier; its output is discarded"},
        {"the target fails on the last block", plain.size() - 2, false, "", "the disk is full"},
        {"the target fails as it closes", SIZE_MAX, true, "", "the target cannot finish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = std::make_shared<Recorder>(c.failAfter, c.failAtClose, std::chrono::milliseconds(1));
        vormtools::HandOffStream out(target);
        EXPECT_EQ(writeInPieces(out, plain), c.writeFails);
        std::string closeSaid;
        try {
            out.close();
        } catch (const std::exception& e) {
            closeSaid = e.what();
        }
        EXPECT_EQ(closeSaid, c.closeFails);
        const bool ok = c.writeFails.empty() && c.closeFails.empty();
        EXPECT_EQ(target->closed, ok);
        EXPECT_EQ(target->aborted, !ok && !c.failAtClose);  // a target failing its own close ends itself
        const std::string got = target->bytes();
        if (c.failAtClose || ok) {
            EXPECT_TRUE(got == plain) << got.size() << " bytes of " << plain.size();
        }
        EXPECT_TRUE(plain.compare(0, got.size(), got) == 0) << "what the target got is the start, in order";
    }
}

TEST(HandOffStream, AbortStopsWithoutWritingWhatWaitsAndReleasingWithoutCloseCompletes) {
    const std::string plain = fstest::sample(6 * 1024 * 1024, 3);
    {
        const auto target = std::make_shared<Recorder>(SIZE_MAX, false, std::chrono::milliseconds(200));
        vormtools::HandOffStream out(target);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));  // waits for a slow target
        const auto start = std::chrono::steady_clock::now();
        out.abort();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the blocks waiting are dropped";
        EXPECT_TRUE(target->aborted);
        EXPECT_FALSE(target->closed);
        EXPECT_LT(target->bytes().size(), plain.size());
        EXPECT_THROW(out.write("x", 1), std::exception);
        EXPECT_THROW(out.close(), std::exception);
    }
    const auto target = std::make_shared<Recorder>(SIZE_MAX, false, std::chrono::milliseconds(0));
    {
        vormtools::HandOffStream out(target);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    }
    EXPECT_TRUE(target->closed);
    EXPECT_TRUE(target->bytes() == plain);
}

}  // namespace
