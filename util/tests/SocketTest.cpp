/*
 * Runs the TCP and UDP channels over loopback against plain sockets, so that what a channel sends,
 * receives and sets can be checked from outside it. The fixtures open the peer socket on a free
 * port, and the tests create the channel, connect it and exchange data. Errors are compared by
 * exception text, which failureOf extracts. Reads that must block run on a second thread while the
 * test thread cancels, disconnects or sends. Several tests compare the number of open descriptors
 * before and after to show that nothing is left behind.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"
#include "util/CCommTCP.h"
#include "util/CCommUDP.h"

using vorm::platform::UniqueFd;
using vormtest::failureOf;
using VormUtil::CComm;
using VormUtil::CCommTCP;
using VormUtil::CCommUDP;

namespace {

// Gives tests the channel's socket.
template <class Channel>
class Probe : public Channel {
public:
    using Channel::Channel;
    // The base class depends on the template parameter, so the inherited method is found only
    // through "this->".
    int fd() const { return this->readDescriptor(); }
};

// Takes the port in host byte order and converts it, as the socket structures hold port and
// address in network order.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Tells which port the kernel picked for a socket that was bound to port 0.
sockaddr_in localAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return a;
}

// A socket of the given type bound to 127.0.0.1 on a free port.
UniqueFd boundSocket(int type) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose a free port, so tests running side by side do not collide;
    // portOf reads the choice back.
    const sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    return fd;
}

uint16_t portOf(int fd) { return ntohs(localAddress(fd).sin_port); }

int intOption(int fd, int level, int name) {
    // The start value -1 keeps a failed query from looking like an option that is off (0) or on
    // (1).
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

// Builds the expected exception text, for example "Error: " and 5 give "Error: 5".
std::string code(const char* prefix, int value) { return prefix + std::to_string(value); }

// A read on another thread; text holds the data read or the exception's text.
class BackgroundRead {
public:
    // The channel is held by reference and must outlive this object, whose destructor joins the
    // thread.
    explicit BackgroundRead(CComm& channel)
        : thread_([this, &channel] {
              // Published before the read starts, so that blocked() can look the thread up; 0
              // means it has not run yet.
              tid_ = ::gettid();
              char buf[64];
              try {
                  const int32_t n = channel.read(sizeof buf, buf);
                  text_ = std::string(buf, static_cast<size_t>(n));
              } catch (const std::exception& e) {
                  text_ = e.what();
              }
              // Set last: text_ is a plain string, and text() touches it only after seeing done_,
              // so the two threads never use it at the same time.
              done_ = true;
          }) {}
    ~BackgroundRead() { thread_.join(); }

    // True once the thread sleeps in the kernel (its read waits for data or a cancel).
    bool blocked() const { return tid_ != 0 && !done_ && vormtest::threadBlocked(tid_); }
    bool done() const { return done_; }
    std::string text() const { return done_ ? text_ : std::string(); }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    std::string text_;
    // Declared after the members its function uses, so they are initialised before the thread
    // runs.
    std::thread thread_;
};

// Starts a read on another thread, lets it block, runs action and returns how the read ended.
std::string endBlockedRead(CComm& channel, const std::function<void()>& action) {
    // The action must not run before the read sleeps, otherwise a test would check a cancel ahead
    // of the read instead of one during it.
    BackgroundRead reader(channel);
    if (!vormtest::waitFor([&] { return reader.blocked(); })) return "the read did not block";
    action();
    if (!vormtest::waitFor([&] { return reader.done(); })) channel.cancel();  // let the join go on
    // The text is empty as long as the read has not ended, so a read that hangs does not match an
    // expected text.
    return reader.text();
}

class TcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = boundSocket(SOCK_STREAM);
        // The kernel completes connections for the backlog by itself, so a test can call connect()
        // first and accept() afterwards on the same thread.
        ASSERT_EQ(::listen(listener_.get(), 8), 0);
        port_ = portOf(listener_.get());
    }
    // Blocks until a connection is there; on failure the result holds -1.
    UniqueFd accept() { return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

    UniqueFd listener_;
    uint16_t port_ = 0;
};

TEST_F(TcpTest, ExchangesBytesWithOptionsApplied) {
    Probe<CCommTCP> channel("127.0.0.1", port_);
    const int on = 1;
    channel.setOption(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);  // remembered until connect
    channel.connect();
    UniqueFd server = accept();
    ASSERT_GE(server.get(), 0);

    channel.writeAll(5, "hello");
    char buf[16] = {};
    // TCP keeps no message borders, so without MSG_WAITALL this call could return fewer than the
    // five bytes.
    ASSERT_EQ(::recv(server.get(), buf, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    ASSERT_EQ(::send(server.get(), "world!", 6, 0), 6);
    channel.readAll(6, buf);
    EXPECT_EQ(std::string(buf, 6), "world!");

    const int fd = channel.fd();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The test never sets TCP_NODELAY, so a value other than 0 comes from the channel itself.
    EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // Set while connected: applied at once.
    const int off = 0;
    channel.setOption(SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    // The kernel knows no socket option with this number and answers ENOPROTOOPT. The channel
    // reports that error but stays connected.
    EXPECT_EQ(failureOf([&] { channel.setOption(SOL_SOCKET, 12345, &on, sizeof on); }), code("Error: ", ENOPROTOOPT));
    EXPECT_TRUE(channel.isConnected());
}

TEST_F(TcpTest, ResolvesNames) {
    CCommTCP channel("localhost", port_);
    channel.connect();
    UniqueFd server = accept();
    channel.writeAll(1, "x");
    char c = 0;
    ASSERT_EQ(::recv(server.get(), &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(TcpTest, StateErrors) {
    CCommTCP channel("127.0.0.1", port_);
    char c;
    // Read, write and disconnect need a connection, and a second connect needs a disconnect first.
    // Each wrong order has its fixed text and no error number.
    EXPECT_EQ(failureOf([&] { channel.read(1, &c); }), "Not connected");
    EXPECT_EQ(failureOf([&] { channel.disconnect(); }), "Not connected");
    channel.connect();
    EXPECT_EQ(failureOf([&] { channel.connect(); }), "Already connected");
    channel.disconnect();
    EXPECT_EQ(failureOf([&] { channel.write(1, "x"); }), "Not connected");
}

TEST(SocketTest, RefusedConnectLeavesNothingOpen) {
    // Bound but not listening: connects are refused.
    UniqueFd closedPort = boundSocket(SOCK_STREAM);
    // Counted without the channel, while "before" below includes whatever its constructor opened.
    // Failed connects must keep the inner count, and the destructor must bring back the outer one.
    const int outside = vormtest::openDescriptorCount();
    {
        CCommTCP channel("127.0.0.1", portOf(closedPort.get()));
        const int before = vormtest::openDescriptorCount();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(failureOf([&] { channel.connect(); }), code("Connect failed error ", ECONNREFUSED));
            EXPECT_FALSE(channel.isConnected());
        }
        EXPECT_EQ(vormtest::openDescriptorCount(), before);
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), outside);
}

TEST(SocketTest, UnknownHostIsAnError) {
    // A label longer than 63 characters cannot be put into a name query, so the lookup fails
    // without any traffic.
    const std::string host = std::string(64, 'x') + ".test";
    // The name is looked up in the constructor, so the error comes before any connect().
    EXPECT_EQ(failureOf([&] { CCommTCP channel(host, 1); }), "Unknown host: " + host);
    EXPECT_EQ(failureOf([&] { CCommUDP channel("", 0, host, 1); }), "Unknown host: " + host);
    // The broadcast address written as such is still an address.
    EXPECT_NO_THROW(CCommUDP("", 0, "255.255.255.255", 1));
}

TEST_F(TcpTest, FailingRememberedOptionFailsTheConnect) {
    CCommTCP channel("127.0.0.1", port_);
    const int before = vormtest::openDescriptorCount();
    const int on = 1;
    // Without a connection the option is only stored, so the bad number goes unnoticed here and
    // makes connect() fail.
    channel.setOption(SOL_SOCKET, 12345, &on, sizeof on);
    EXPECT_EQ(failureOf([&] { channel.connect(); }), code("Error: ", ENOPROTOOPT));
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
    channel.connect();  // the option list was cleared
    EXPECT_TRUE(channel.isConnected());
}

TEST_F(TcpTest, PeerCloseEndsTheRead) {
    CCommTCP channel("127.0.0.1", port_);
    channel.connect();
    // The accepted socket is closed at once with nothing sent, so the channel's read meets the end
    // of the stream.
    accept().reset();
    char c;
    EXPECT_EQ(failureOf([&] { channel.read(1, &c); }), "Remote end closed");
}

TEST_F(TcpTest, CancelEndsABlockedReadOnly) {
    CCommTCP channel("127.0.0.1", port_);
    channel.connect();
    UniqueFd server = accept();
    EXPECT_EQ(endBlockedRead(channel, [&] { channel.cancel(); }), "Cancelled");
    // Two cancels before a read end only that read; the channel stays usable.
    channel.cancel();
    channel.cancel();
    char buf[8];
    // No read was running when the cancels came, so they are remembered for the next one. Both
    // count as one: this read ends and the following one gets its data.
    EXPECT_EQ(failureOf([&] { channel.read(sizeof buf, buf); }), "Cancelled");
    ASSERT_EQ(::send(server.get(), "ok", 2, 0), 2);
    channel.readAll(2, buf);
    EXPECT_EQ(std::string(buf, 2), "ok");
}

TEST_F(TcpTest, DisconnectEndsABlockedRead) {
    const int before = vormtest::openDescriptorCount();
    {
        CCommTCP channel("127.0.0.1", port_);
        channel.connect();
        UniqueFd server = accept();
        // The disconnect comes from another thread while the read is still waiting. The read then
        // ends as cancelled, not with "Not connected".
        EXPECT_EQ(endBlockedRead(channel, [&] { channel.disconnect(); }), "Cancelled");
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

TEST_F(TcpTest, LargeWritesArriveWhole) {
    CCommTCP channel("127.0.0.1", port_);
    channel.connect();
    UniqueFd server = accept();
    // One megabyte can exceed what the socket buffers hold, so writeAll may have to continue after
    // partial writes. The sink must read at the same time, or the writer could block for good.
    std::string data(1 << 20, '\0');
    // The pattern repeats only every 256 bytes, so most lost or shifted pieces change the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread sink([&] {
        char buf[65536];
        while (received.size() < data.size()) {
            const ssize_t n = ::recv(server.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    channel.writeAll(static_cast<uint32_t>(data.size()), data.data());
    // The string belongs to the sink thread until the join; only then may it be compared.
    sink.join();
    // A plain comparison keeps a mismatch from printing both megabyte strings.
    EXPECT_TRUE(received == data);
}

TEST_F(TcpTest, WriteToAResetPeerIsAnErrorNotASignal) {
    CCommTCP channel("127.0.0.1", port_);
    channel.connect();
    {
        UniqueFd server = accept();
        // Lingering for zero seconds turns the close into a reset instead of an orderly end, which
        // makes later writes fail.
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(server.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    // With the default action a SIGPIPE would end this test program.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    // The first failing write reports the reset, the ones after it a broken pipe.
    std::vector<std::string> texts;
    // Early writes can still succeed until the reset has arrived, so the loop goes on until two
    // have failed, with 1000 tries as the bound.
    for (int i = 0; i < 1000 && texts.size() < 2; ++i) {
        try {
            channel.writeAll(4, "data");
        } catch (const std::exception& e) {
            texts.push_back(e.what());
        }
    }
    // Restored before the assertion below, which would leave the test early on failure.
    std::signal(SIGPIPE, previous);
    ASSERT_EQ(texts.size(), 2u);
    for (const auto& text : texts)
        EXPECT_TRUE(text == code("Error: ", EPIPE) || text == code("Error: ", ECONNRESET)) << text;
    // A failing write does not disconnect the channel; that takes a call of disconnect().
    EXPECT_TRUE(channel.isConnected());
}

// Provides a plain UDP socket as the peer of the channels under test. The channels bind to a port
// the kernel picks, so sendToChannel asks the channel's own socket for it. This works only after
// the channel has connected.
class UdpTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = boundSocket(SOCK_DGRAM);
        peerPort_ = portOf(peer_.get());
    }
    void sendToChannel(const Probe<CCommUDP>& channel, const std::string& bytes) {
        const sockaddr_in to = loopback(portOf(channel.fd()));
        ASSERT_EQ(
            ::sendto(peer_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(bytes.size()));
    }

    UniqueFd peer_;
    uint16_t peerPort_ = 0;
};

TEST_F(UdpTest, DatagramsBothWaysWithTheSender) {
    // Local host and port come first, then the remote ones; local port 0 leaves the choice to the
    // kernel.
    Probe<CCommUDP> channel("127.0.0.1", 0, "127.0.0.1", peerPort_);
    channel.connect();
    const uint16_t channelPort = portOf(channel.fd());
    EXPECT_NE(fcntl(channel.fd(), F_GETFD) & FD_CLOEXEC, 0);

    channel.writeAll(4, "ping");
    char buf[16];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_EQ(::recvfrom(peer_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(ntohs(from.sin_port), channelPort);

    sendToChannel(channel, "pong");
    // A read returns one datagram with its real length, 4 here, although the buffer has room for
    // 16.
    ASSERT_EQ(channel.read(sizeof buf, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    uint16_t port = 0;
    uint32_t address = 0;
    channel.getSender(port, address);
    // The sender's port and address come in host byte order: 127 * 2^24 + 1 is 0x7F000001.
    EXPECT_EQ(port, peerPort_);
    EXPECT_EQ(address, 0x7F000001u) << "127, 0, 0, 1 from the most significant byte down";
}

TEST_F(UdpTest, EmptyLocalHostBindsToAllAddresses) {
    Probe<CCommUDP> channel("", 0, "127.0.0.1", peerPort_);
    channel.connect();
    EXPECT_EQ(localAddress(channel.fd()).sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST_F(UdpTest, EmptyAndOversizedDatagrams) {
    Probe<CCommUDP> channel("127.0.0.1", 0, "127.0.0.1", peerPort_);
    channel.connect();
    char buf[4];
    sendToChannel(channel, "");
    // An empty datagram is valid in UDP, but its length 0 is reported like the end of a TCP
    // stream. The channel goes on working, as the next reads show.
    EXPECT_EQ(failureOf([&] { channel.read(sizeof buf, buf); }), "Remote end closed");
    sendToChannel(channel, "0123456789");
    // Ten bytes do not fit into four, and the read fails instead of handing out a cut datagram.
    // The rest is dropped, so the next read starts at "fits", which fills the buffer exactly.
    EXPECT_EQ(failureOf([&] { channel.read(sizeof buf, buf); }), code("Error: ", EMSGSIZE));
    sendToChannel(channel, "fits");
    ASSERT_EQ(channel.read(sizeof buf, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "fits");
}

TEST_F(UdpTest, AddressReuseIsAppliedBeforeTheBind) {
    const int before = vormtest::openDescriptorCount();
    const int on = 1;
    Probe<CCommUDP> first("127.0.0.1", 0, "127.0.0.1", peerPort_);
    // Two UDP sockets can share an address and port only if both set this option before they bind.
    // It is therefore given before connect(), which does the binding.
    first.setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    first.connect();
    const uint16_t port = portOf(first.fd());
    {
        CCommUDP plain("127.0.0.1", port, "127.0.0.1", peerPort_);
        // The option on the first socket alone does not help: this one lacks it, so its bind
        // fails.
        EXPECT_EQ(failureOf([&] { plain.connect(); }), code("WSA Error: ", EADDRINUSE));
        EXPECT_FALSE(plain.isConnected());
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before + 2) << "only the first channel's socket and cancel object";
    CCommUDP second("127.0.0.1", port, "127.0.0.1", peerPort_);
    second.setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_NO_THROW(second.connect());
}

TEST_F(UdpTest, CancelAndDisconnectEndABlockedRead) {
    const int before = vormtest::openDescriptorCount();
    {
        Probe<CCommUDP> channel("127.0.0.1", 0, "127.0.0.1", peerPort_);
        channel.connect();
        EXPECT_EQ(endBlockedRead(channel, [&] { channel.cancel(); }), "Cancelled");
        // Runs between the cancel and the disconnect to show that a cancelled channel still
        // receives.
        EXPECT_EQ(endBlockedRead(channel, [&] { sendToChannel(channel, "after"); }), "after");
        EXPECT_EQ(endBlockedRead(channel, [&] { channel.disconnect(); }), "Cancelled");
    }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

}  // namespace
