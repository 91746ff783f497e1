// The connection to the local server never reaches itself: with nothing listening on the port, the
// kernel may give the port itself as the connection's local end, and the SYN meets itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "pduapi/ClientSocket.h"
#include "pduapi/Trace.h"
#include "testsupport/Loopback.h"
#include "testsupport/TestEnv.h"

using zorvpdu::CClientSocket;
using zorvpdu::isSelfConnection;

namespace {

bool bindTo(int fd, uint16_t port) {
    const sockaddr_in address = vormtest::loopbackAddress(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool connectTo(int fd, uint16_t port) {
    const sockaddr_in address = vormtest::loopbackAddress(port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// In a network namespace of its own (a user namespace too when not root), with loopback up and
// the kernel's ephemeral ports narrowed to one; false when this user may not make one.
bool ownNetworkWithOneEphemeralPort(uint16_t port) {
    if (::unshare(::geteuid() == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) return false;
    ::close(fd);
    const int range = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
    const std::string text = std::to_string(port) + " " + std::to_string(port) + "\n";
    const bool narrowed = range >= 0 && ::write(range, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (range >= 0) ::close(range);
    return narrowed;
}

}  // namespace

TEST(SelfConnection, IsASocketWhoseLocalAndPeerAddressesAreTheSame) {
    // Bound to a port and connected to that same port: a simultaneous open with itself.
    const int self = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t port = vormtest::freeLoopbackPort();
    ASSERT_TRUE(bindTo(self, port));
    ASSERT_TRUE(connectTo(self, port));
    EXPECT_TRUE(isSelfConnection(self));

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(bindTo(listener, 0));
    ASSERT_EQ(::listen(listener, 1), 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(connectTo(client, ntohs(address.sin_port)));
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);
    EXPECT_FALSE(isSelfConnection(client));
    EXPECT_FALSE(isSelfConnection(served));
    EXPECT_FALSE(isSelfConnection(listener));  // no peer
    EXPECT_FALSE(isSelfConnection(-1));
    for (const int fd : {self, listener, client, served}) ::close(fd);
}

// With the one ephemeral port being the server's port and nothing listening, every attempt would
// connect to itself: each fails, traced, and leaves the port free for the server at once.
TEST(SelfConnection, TheClientNeverConnectsToItselfAndLeavesThePortFree) {
    constexpr uint16_t Port = 40000;
    vormtest::TempDir temp;
    const std::filesystem::path log = temp / "log.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        if (!ownNetworkWithOneEphemeralPort(Port)) ::_exit(77);
        zorvpdu::Trace trace;
        trace.open({log.string(), zorvpdu::TraceDpdu | zorvpdu::TraceDebug, false, true});
        CClientSocket socket(trace, nullptr, nullptr, nullptr);
        for (int attempt = 0; attempt < 3; ++attempt)
            if (socket.connectClient(Port)) ::_exit(1);
        // No connection nor TIME-WAIT holds the port: a server binds it without SO_REUSEADDR.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!bindTo(server, Port) || ::listen(server, 1) != 0) ::_exit(2);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own";
    const std::string text = vormtest::readFile(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    std::size_t refused = 0;
    for (std::size_t at = 0; (at = text.find("DEBUG  connect failed: connected to itself on port 40000\n", at)) !=
                             std::string::npos;
         ++at)
        ++refused;
    EXPECT_EQ(refused, 3u) << text;
    EXPECT_NE(text.find("DEBUG  connectClient - connect = SOCKET_ERROR\n"), std::string::npos) << text;
}
