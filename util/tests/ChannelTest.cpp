#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"
#include "util/tests/ChannelTestSupport.h"

using utiltest::Pipe;
using vormtest::failureOf;
using VormUtil::CComm;
using VormUtil::CCommFd;

namespace {

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::set<int> openDescriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

ino_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A descriptor channel between two pipes; the test holds the peer ends.
class PipeChannel : public ::testing::Test {
protected:
    void SetUp() override { channel = std::make_shared<CCommFd>(toChannel.takeRead(), fromChannel.takeWrite()); }

    void peerSend(const std::string& text) {
        ASSERT_EQ(::write(toChannel.writeEnd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::string peerReceive(size_t n) {
        std::string text(n, '\0');
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::read(fromChannel.readEnd, text.data() + done, n - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
        return text;
    }

    std::string readText(uint32_t n) {
        std::string text(n, '\0');
        channel->readAll(n, text.data());
        return text;
    }

    // Runs a read on another thread and waits until it blocks in the kernel.
    std::future<std::string> blockedRead() {
        std::atomic<pid_t> tid{0};
        auto result = std::async(std::launch::async, [this, &tid] {
            tid = currentThreadId();
            return failureOf([this] {
                char c;
                channel->read(1, &c);
            });
        });
        EXPECT_TRUE(vormtest::waitFor([&] { return tid != 0 && vormtest::threadBlocked(tid); }));
        return result;
    }

    Pipe toChannel;
    Pipe fromChannel;
    std::shared_ptr<CCommFd> channel;
};

TEST_F(PipeChannel, MovesBytesBothWays) {
    channel->connect();
    peerSend("hello");
    EXPECT_EQ(readText(5), "hello");
    const std::string text = "answer";
    channel->writeAll(static_cast<uint32_t>(text.size()), text.data());
    EXPECT_EQ(peerReceive(text.size()), text);

    char buf[16];
    peerSend("abc");
    const int32_t n = channel->read(sizeof buf, buf);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 3);
}

TEST_F(PipeChannel, ZeroLengthTransfersNeedNoConnection) {
    channel->writeAll(0, nullptr);
    channel->readAll(0, nullptr);
    channel->connect();
    channel->writeAll(0, nullptr);
    channel->readAll(0, nullptr);
}

TEST_F(PipeChannel, StateAndOptionFailures) {
    char c = 0;
    const int one = 1;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    };
    const Case beforeConnect[] = {
        {"disconnect", [&] { channel->disconnect(); }, "Not connected"},
        {"read", [&] { channel->read(1, &c); }, "Not connected"},
        {"readAll", [&] { channel->readAll(1, &c); }, "Not connected"},
        {"write", [&] { channel->write(1, &c); }, "Not connected"},
        {"writeAll", [&] { channel->writeAll(1, &c); }, "Not connected"},
    };
    for (const auto& k : beforeConnect) EXPECT_EQ(failureOf(k.call), k.text) << k.what;

    // A remembered option makes connect fail; the list is then empty, the channel unconnected.
    channel->setOption(1, 2, &one, sizeof one);
    EXPECT_EQ(failureOf([&] { channel->connect(); }), "Options not supported");
    EXPECT_FALSE(channel->isConnected());
    channel->connect();

    const Case connected[] = {
        {"connect", [&] { channel->connect(); }, "Already connected"},
        {"setOption", [&] { channel->setOption(1, 2, &one, sizeof one); }, "Options not supported"},
    };
    for (const auto& k : connected) EXPECT_EQ(failureOf(k.call), k.text) << k.what;
    EXPECT_TRUE(channel->isConnected());

    channel->disconnect();
    EXPECT_EQ(failureOf([&] { channel->disconnect(); }), "Not connected");
    EXPECT_EQ(failureOf([&] { channel->read(1, &c); }), "Not connected");
}

TEST_F(PipeChannel, EndOfFileAndBrokenPipeAreFailures) {
    channel->connect();
    char c;
    toChannel.closeWrite();
    EXPECT_EQ(failureOf([&] { channel->read(1, &c); }), "Remote end closed");
    EXPECT_EQ(failureOf([&] { channel->readAll(1, &c); }), "Remote end closed");

    // SIGPIPE is ignored by every program: a dead reader is an error, not the end of the process.
    fromChannel.closeRead();
    EXPECT_EQ(failureOf([&] { channel->writeAll(1, "x"); }), "Error: " + std::to_string(EPIPE));
}

TEST_F(PipeChannel, PendingCancelWinsOverWaitingDataAndTwoCancelsEndOneRead) {
    channel->connect();
    peerSend("xy");
    channel->cancel();
    char c = 0;
    ASSERT_EQ(failureOf([&] { channel->read(1, &c); }), "Cancelled");
    ASSERT_EQ(readText(1), "x");

    channel->cancel();
    channel->cancel();
    ASSERT_EQ(failureOf([&] { channel->read(1, &c); }), "Cancelled");
    EXPECT_EQ(readText(1), "y");
}

TEST_F(PipeChannel, CancelFromAnotherThreadEndsABlockedRead) {
    channel->connect();
    auto result = blockedRead();
    channel->cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), "Cancelled");

    // The channel stays usable.
    peerSend("z");
    EXPECT_EQ(readText(1), "z");
}

TEST_F(PipeChannel, DisconnectFromAnotherThreadEndsABlockedRead) {
    channel->connect();
    auto result = blockedRead();
    channel->disconnect();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), "Cancelled");
    // Both channel ends are closed: the peer sees end of file.
    EXPECT_EQ(peerReceive(1), "");
}

// A descriptor channel whose system read waits at a gate, to hold the reader inside the read.
class GatedChannel : public CCommFd {
public:
    using CCommFd::CCommFd;
    int32_t rawRead(uint32_t length, void* buffer) override {
        entered.set_value();
        gate.get_future().wait();
        return CCommFd::rawRead(length, buffer);
    }
    std::promise<void> entered;
    std::promise<void> gate;
};

TEST(ChannelDescriptors, DisconnectDuringAReadNeverTouchesAReusedDescriptor) {
    Pipe link;
    const int readFd = link.readEnd;
    const ino_t linkInode = inodeOf(readFd);
    auto channel = std::make_shared<GatedChannel>(link.takeRead(), -1);
    channel->connect();
    ASSERT_EQ(::write(link.writeEnd, "A", 1), 1);

    auto reader = std::async(std::launch::async, [&] {
        char c = 0;
        std::string failure = failureOf([&] { channel->read(1, &c); });
        return failure == "no failure" ? std::string(1, c) : failure;
    });
    channel->entered.get_future().wait();  // the reader is past the wait, inside its read
    channel->disconnect();

    // The read descriptor stays open while the reader is inside: a new pipe gets other numbers.
    EXPECT_EQ(inodeOf(readFd), linkInode);
    Pipe other;
    EXPECT_NE(other.readEnd, readFd);
    EXPECT_NE(other.writeEnd, readFd);
    ASSERT_EQ(::write(other.writeEnd, "B", 1), 1);

    channel->gate.set_value();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "A");  // its own data, never the new pipe's

    // Closed once the reader left; the new pipe's byte is still there.
    EXPECT_EQ(::fcntl(readFd, F_GETFD), -1);
    char c = 0;
    ASSERT_EQ(::read(other.readEnd, &c, 1), 1);
    EXPECT_EQ(c, 'B');
}

// What a socket's peer has not yet taken stays counted until the peer reads it, also once the
// writing side is shut down; a pipe, or a channel without descriptors, counts nothing.
TEST(ChannelDescriptors, UnacknowledgedBytesAreWhatTheSocketPeerHasNotTaken) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CCommFd socket(pair[0], pair[0]);
    socket.connect();
    EXPECT_EQ(socket.unacknowledgedBytes(), 0u);
    const std::string text(1000, 'x');
    socket.writeAll(static_cast<uint32_t>(text.size()), text.data());
    socket.closeWriting();
    EXPECT_GE(socket.unacknowledgedBytes(), text.size());
    char buffer[2000];
    size_t taken = 0;
    while (taken < text.size()) {
        const ssize_t n = ::read(pair[1], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        taken += static_cast<size_t>(n);
    }
    EXPECT_EQ(socket.unacknowledgedBytes(), 0u);
    socket.disconnect();
    EXPECT_EQ(socket.unacknowledgedBytes(), 0u);
    ::close(pair[1]);

    Pipe a;
    Pipe b;
    CCommFd pipes(a.takeRead(), b.takeWrite());
    pipes.connect();
    pipes.writeAll(static_cast<uint32_t>(text.size()), text.data());
    EXPECT_EQ(pipes.unacknowledgedBytes(), 0u);
}

// The reader of a pipe or the peer of a socket going away shows on the writing side without a
// write; a closed writing side shows nothing.
TEST(ChannelDescriptors, ReaderGoneShowsWhenNothingReadsTheWritingSideAnyMore) {
    Pipe in;
    Pipe out;
    CCommFd pipes(in.takeRead(), out.takeWrite());
    pipes.connect();
    EXPECT_FALSE(pipes.readerGone());
    out.closeRead();
    EXPECT_TRUE(pipes.readerGone());
    pipes.closeWriting();
    EXPECT_FALSE(pipes.readerGone());

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CCommFd socket(pair[0], pair[0]);
    socket.connect();
    EXPECT_FALSE(socket.readerGone());
    ::close(pair[1]);
    EXPECT_TRUE(socket.readerGone());
    socket.disconnect();
    EXPECT_FALSE(socket.readerGone());
}

TEST(ChannelDescriptors, ChannelOwnsItsDescriptorsAndOpensOnlyCloseOnExecOnes) {
    const int before = vormtest::openDescriptorCount();
    {
        Pipe a;
        Pipe b;
        const std::set<int> old = openDescriptors();
        CCommFd neverConnected(a.takeRead(), b.takeWrite());
        for (int fd : openDescriptors()) {
            if (!old.count(fd)) {
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
            }
        }
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
    {
        Pipe a;
        Pipe b;
        CCommFd connected(a.takeRead(), b.takeWrite());
        connected.connect();
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

}  // namespace
