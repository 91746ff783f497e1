#include "util/CCommTCP.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "util/SocketSupport.h"

namespace VormUtil {

namespace ss = socketsupport;

namespace {

// connect, going on with a connection that a signal interrupted. Returns 0 or an errno value.
int connectSocket(int fd, const sockaddr_in& target) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return 0;
    if (errno != EINTR) return errno;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
    return error;
}

}  // namespace

CCommTCP::CCommTCP(const std::string& host, uint16_t port) : address_(ntohl(ss::resolveIPv4(host))), port_(port) {}

CCommTCP::~CCommTCP() {
    if (isConnected()) disconnectSocket();
}

void CCommTCP::connect() {
    if (isConnected()) throw std::runtime_error("Already connected");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) throw std::runtime_error("socket error " + std::to_string(fd));
    setDescriptors(fd, fd);
    // A failed connect leaves no socket behind.
    const auto dropSocket = [this, fd] {
        setDescriptors(-1, -1);
        ss::closeKeepingErrno(fd);
    };
    try {
        applyPendingOptions();
    } catch (...) {
        dropSocket();
        throw;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port_);
    target.sin_addr.s_addr = htonl(address_);
    const int error = connectSocket(fd, target);
    if (error != 0) {
        dropSocket();
        throw std::runtime_error("Connect failed error " + std::to_string(error));
    }
    CComm::connect();
    // Every write goes out at once. The kernel's default send buffer is kept: a zero-sized one
    // throttles bulk writes on Linux about a thousandfold (bench/TcpBench).
    const int32_t on = 1;
    setOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CCommTCP::disconnect() {
    if (!isConnected()) throw std::runtime_error("Not connected");
    disconnectSocket();
}

void CCommTCP::disconnectSocket() {
    setConnected(false);
    // The cancel goes first, so that a blocked read ends with "Cancelled" and not with the end
    // of stream that the shutdown shows it; the descriptor is closed once no read uses it.
    cancel();
    const int fd = readDescriptor();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    closeWriteDescriptor();
    closeReadDescriptor();
}

void CCommTCP::applyOption(int32_t level, int32_t name, const void* value, int32_t valueLength) {
    ss::setSocketOption(readDescriptor(), level, name, value, valueLength);
}

int32_t CCommTCP::rawWrite(uint32_t length, const void* bytes) {
    return retryCall(Side::Write, length, [bytes](int fd, size_t n) { return ::send(fd, bytes, n, MSG_NOSIGNAL); });
}

int32_t CCommTCP::rawRead(uint32_t length, void* buffer) {
    return retryCall(Side::Read, length, [buffer](int fd, size_t n) { return ::recv(fd, buffer, n, 0); });
}

}  // namespace VormUtil
