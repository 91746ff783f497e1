/*
 * Tests the bounded byte buffer alone, then the frame reader on a pipe that the test fills with
 * raw bytes, and last whole frames exchanged with a spawned helper process. Payloads are computed
 * from a size and a seed, so the receiving side builds the expected bytes again instead of keeping
 * them. Failures are checked by message, and several tests go on reading after a refusal to show
 * that the stream is still in step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TestEnv.h"
#include "util/BinBuffer.h"
#include "util/CCommBufBinIn.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/tests/ChannelTestSupport.h"

using utiltest::frame;
using utiltest::Pipe;
using vormtest::failureOf;
using VormUtil::BinBuffer;
using VormUtil::CCommBufBinIn;
using VormUtil::CCommFd;
using VormUtil::FrameBufferCapacity;

namespace {

// Equal arguments give equal bytes. The unsigned arithmetic wraps modulo 2^32 by definition, and
// bits 16 to 23 are taken because the lowest bits of such a generator repeat after a few steps.
std::string payloadOf(size_t n, uint32_t seed = 1) {
    std::string text(n, '\0');
    for (auto& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);  // every byte value, NUL included
    }
    return text;
}

TEST(BinBuffer, RefusesWritesPastItsCapacityAndNegativeCounts) {
    BinBuffer buffer(8);
    EXPECT_EQ(buffer.freeSpace(), 8u);
    // Filling to exactly the capacity is allowed and returns the position after the last byte;
    // only a ninth byte is refused.
    EXPECT_EQ(buffer.advanceWrite(8), buffer.readPtr() + 8);
    EXPECT_EQ(buffer.freeSpace(), 0u);
    buffer.reset();

    struct Case {
        const char* what;
        int32_t before;  // bytes written first
        std::function<void(BinBuffer&)> call;
    };
    // 5 + 4 would end at 9, past the capacity of 8. 5 - 1 would end at 4, inside the buffer, and
    // is refused all the same. INT32_MIN has no positive counterpart, so a check that negates the
    // count would go wrong on it.
    const Case cases[] = {
        {"putByte when full", 8, [](BinBuffer& b) { b.putByte(1); }},
        {"advanceWrite past the end", 5, [](BinBuffer& b) { b.advanceWrite(4); }},
        {"advanceWrite negative", 5, [](BinBuffer& b) { b.advanceWrite(-1); }},
        {"advanceWrite most negative", 0, [](BinBuffer& b) { b.advanceWrite(INT32_MIN); }},
    };
    for (const auto& k : cases) {
        buffer.reset();
        buffer.advanceWrite(k.before);
        try {
            k.call(buffer);
            ADD_FAILURE() << k.what << ": no failure";
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), "Buffer Full") << k.what;
        }
        // Both positions are back at the start.
        EXPECT_EQ(buffer.writePtr(), buffer.readPtr()) << k.what;
        EXPECT_EQ(buffer.freeSpace(), 8u) << k.what;
    }
}

// A frame reader over a pipe; the test writes the raw bytes.
class FrameReader : public ::testing::Test {
protected:
    void SetUp() override {
        // The channel takes over the read end and closes it; -1 means it has no writing side. The
        // write end stays with link.
        channel = std::make_shared<CCommFd>(link.takeRead(), -1);
        channel->connect();
        reader = std::make_unique<CCommBufBinIn>(channel, FrameBufferCapacity);
    }
    // Writes on another thread, so that writes larger than the pipe's buffer cannot block.
    void send(std::string bytes) {
        // The thread owns its copy of the bytes, so the caller's string may go at once. Call this
        // once per test: assigning to a thread that is still joinable ends the process through
        // std::terminate.
        writer = std::thread([this, bytes = std::move(bytes)] {
            size_t done = 0;
            // A write to a pipe may take only part of the bytes, so each round goes on from what
            // is done.
            while (done < bytes.size()) {
                const ssize_t n = ::write(link.writeEnd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        });
    }
    void TearDown() override {
        // The thread uses link, so it must end before the members are destroyed. The join waits
        // until all bytes are in the pipe; a test must therefore read all but what the pipe can
        // hold.
        if (writer.joinable()) writer.join();
    }
    std::string payload() const {
        return std::string(reinterpret_cast<const char*>(reader->readPtr()),
                           static_cast<size_t>(reader->writePtr() - reader->readPtr()));
    }

    Pipe link;
    std::shared_ptr<CCommFd> channel;
    std::unique_ptr<CCommBufBinIn> reader;
    std::thread writer;
};

TEST_F(FrameReader, ReadsFramesOfEveryAcceptedSizeBackToBack) {
    // The small frames after the large ones show that each read starts afresh, with nothing left
    // from the frame before. Each frame has its own seed, so equal sizes would not hide a mix-up.
    const std::vector<size_t> sizes = {0, 1, 5, 4096, 65537, FrameBufferCapacity - 1, 0, 3};
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) stream += frame(payloadOf(sizes[i], i + 1));
    send(stream);  // one stream, frames with nothing between them
    for (size_t i = 0; i < sizes.size(); ++i) {
        reader->readFrame();
        // The readable range is the payload alone, without the 4-byte count.
        EXPECT_EQ(reader->readPtr(), reader->writePtr() - sizes[i]);
        EXPECT_TRUE(payload() == payloadOf(sizes[i], i + 1)) << "frame " << i;
    }
}

TEST_F(FrameReader, LargestFrameLeavesRoomForOneTerminator) {
    send(frame(payloadOf(FrameBufferCapacity - 1)));
    reader->readFrame();
    // A payload of capacity - 1 bytes leaves exactly one free byte; this call uses it, and the
    // next one must fail.
    reader->putByte(0);
    EXPECT_EQ(reader->freeSpace(), 0u);
    EXPECT_THROW(reader->putByte(0), std::overflow_error);
}

TEST_F(FrameReader, CountIsLittleEndian) {
    // The explicit length 9 is needed because a plain literal would end at the first zero byte of
    // the count. In the opposite byte order the count would be 83886080, not 5.
    const std::string bytes("\x05\x00\x00\x00hello", 9);
    send(bytes);
    reader->readFrame();
    EXPECT_EQ(payload(), "hello");
}

TEST_F(FrameReader, RefusesCountsOfTheCapacityAndAboveWithoutReadingThePayload) {
    // The last three counts are negative when taken as int32_t (0xFFFFFFFF is -1), so a signed
    // comparison with the capacity would let them through.
    const uint32_t counts[] = {FrameBufferCapacity, FrameBufferCapacity + 1, 0x80000000u, 0x80000005u, 0xFFFFFFFFu};
    std::string stream;
    // Each refusal may consume only its 4 count bytes. One byte more or less would spoil "rest"
    // and shift every count after it.
    for (uint32_t n : counts) stream += utiltest::frameHeader(n) + "rest";
    send(stream);
    for (uint32_t n : counts) {
        EXPECT_EQ(failureOf([&] { reader->readFrame(); }), "Invalid length") << n;
        char rest[4];
        reader->readBytes(4, rest);  // the bytes after the count are still unread
        EXPECT_EQ(std::string(rest, 4), "rest") << n;
    }
}

TEST_F(FrameReader, CutFramesEndWithTheChannelFailure) {
    // The first case ends after 2 of the 4 count bytes; the second has the whole count, 6, but
    // only 3 payload bytes (4 + 3 = 7).
    const std::string cases[] = {std::string("\x02\x00", 2), frame("abcdef").substr(0, 7)};
    for (const auto& bytes : cases) {
        Pipe cut;
        auto ch = std::make_shared<CCommFd>(cut.takeRead(), -1);
        ch->connect();
        CCommBufBinIn in(ch, FrameBufferCapacity);
        ASSERT_EQ(::write(cut.writeEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the last write end closed the reader meets end of file; while it is open, the read
        // would wait for more bytes.
        cut.closeWrite();
        EXPECT_EQ(failureOf([&] { in.readFrame(); }), "Remote end closed") << bytes.size();
    }
}

TEST(FrameReaderCapacity, SmallReaderAcceptsUpToCapacityMinusOne) {
    Pipe link;
    auto ch = std::make_shared<CCommFd>(link.takeRead(), -1);
    ch->connect();
    CCommBufBinIn in(ch, 8);
    // With a capacity of 8, the count 7 passes and 8 is refused, although 8 bytes would just fit:
    // one is kept for a terminator.
    const std::string bytes = frame("1234567") + frame("12345678");
    ASSERT_EQ(::write(link.writeEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    in.readFrame();
    EXPECT_EQ(in.writePtr() - in.readPtr(), 7);
    EXPECT_EQ(failureOf([&] { in.readFrame(); }), "Invalid length");
}

// Frames between two processes: the child echoes every frame it reads.
TEST(FrameExchange, ParentAndChildExchangeFramesOverPipes) {
    utiltest::SpawnedChild child(VORM_HELPER_util_frame_echo, "");
    ASSERT_TRUE(child.started);
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{65537}, size_t{FrameBufferCapacity - 1}}) {
        const std::string payload = payloadOf(n, static_cast<uint32_t>(n));
        // Sending ends before receiving starts, on the same thread. The child must therefore take
        // in a whole frame before it answers; with a frame larger than the pipes hold, both sides
        // could otherwise wait for each other.
        child.send(frame(payload));
        EXPECT_TRUE(child.receive() == payload) << n;
    }
    // Two frames in one write come back as two frames.
    child.send(frame("first") + frame("second"));
    EXPECT_EQ(child.receive(), "first");
    EXPECT_EQ(child.receive(), "second");

    const pid_t pid = child.pid;
    // This closes the child's input and then reads its standard error to the end, so an empty
    // result means it ended without a message.
    EXPECT_EQ(child.finish(), "");  // the child ends cleanly at the end of its input
    // Polled, because standard error can close a moment before the process is gone.
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::reaped(pid); }));
}

TEST(FrameExchange, ChildRefusesOversizedCounts) {
    // Each count gets a new child, since a refusal ends the process.
    for (uint32_t n : {FrameBufferCapacity, 0x80000001u}) {
        utiltest::SpawnedChild child(VORM_HELPER_util_frame_echo, "");
        ASSERT_TRUE(child.started);
        child.send(frame("ok"));
        // A good frame first shows that the child works, so the failure that follows comes from
        // the count.
        EXPECT_EQ(child.receive(), "ok");
        child.send(utiltest::frameHeader(n) + "payload");
        // The child's output closes when it gives up, which the parent sees as end of file; the
        // reason itself arrives on standard error.
        EXPECT_EQ(failureOf([&] { child.receive(); }), "Remote end closed") << n;
        EXPECT_EQ(child.finish(), "Invalid length\n") << n;
    }
}

}  // namespace
