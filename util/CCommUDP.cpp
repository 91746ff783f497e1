/*
 * Sends and receives datagrams over a bound IPv4 socket, with cancelling, use counting and
 * deferred closing inherited from CComm. connect opens the socket, applies the queued options,
 * binds, and only then marks the channel connected. One descriptor serves both directions, so
 * closing the write side just gives up its number and the read side closes the socket. Reading
 * also records the sender, under a mutex of its own, for getSender.
 */
#include "util/CCommUDP.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "util/SocketSupport.h"

namespace VormUtil {

namespace ss = socketsupport;

namespace {

sockaddr_in socketAddress(const std::string& host, int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Already in network byte order, so unlike the port it is not converted.
    a.sin_addr.s_addr = ss::resolveIPv4(host);
    return a;
}

}  // namespace

CCommUDP::CCommUDP(const std::string& localHost, int32_t localPort, const std::string& remoteHost, int32_t remotePort)
    : local_(socketAddress(localHost, localPort)), remote_(socketAddress(remoteHost, remotePort)) {
    sender_.sin_family = AF_INET;
}

CCommUDP::~CCommUDP() {
    if (isConnected()) disconnectSocket();
}

void CCommUDP::connect() {
    if (isConnected()) throw std::runtime_error("Already connected");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    // Entered as the read side before the bind, since applyOption takes the socket from
    // readDescriptor().
    setDescriptors(fd, -1);
    // A failed connect leaves no socket behind.
    const auto dropSocket = [this, fd] {
        setDescriptors(-1, -1);
        ss::closeKeepingErrno(fd);
    };
    try {
        applyPendingOptions();  // before the bind, so that address reuse takes effect
    } catch (...) {
        dropSocket();
        throw;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) < 0) {
        // Saved first, because the cleanup makes calls that could change errno.
        const int error = errno;
        dropSocket();
        throw std::runtime_error("WSA Error: " + std::to_string(error));
    }
    setDescriptors(fd, fd);
    // The option queue is empty by now, so the base only marks the channel connected.
    CComm::connect();
}

void CCommUDP::disconnect() {
    if (!isConnected()) throw std::runtime_error("Not connected");
    disconnectSocket();
}

void CCommUDP::disconnectSocket() {
    setConnected(false);
    cancel();  // ends a blocked read; the descriptor is closed once no read uses it
    closeWriteDescriptor();
    closeReadDescriptor();
}

void CCommUDP::applyOption(int32_t level, int32_t name, const void* value, int32_t valueLength) {
    ss::setSocketOption(readDescriptor(), level, name, value, valueLength);
}

int32_t CCommUDP::rawWrite(uint32_t length, const void* bytes) {
    const ssize_t n = ::sendto(writeDescriptor(), bytes, length, MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_);
    if (n < 0) ss::throwUnsigned("Error: ", errno);
    return static_cast<int32_t>(n);
}

int32_t CCommUDP::rawRead(uint32_t length, void* buffer) {
    const int fd = readDescriptor();
    for (;;) {
        // Set up afresh each round, because recvmsg writes to the address, its length and the
        // flags.
        sockaddr_in from{};
        iovec io{buffer, length};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A cancel throws out of this wait and leaves sender_ as it was.
                waitReadable(fd);
                continue;
            }
            ss::throwUnsigned("Error: ", errno);
        }
        {
            // Stored before the truncation check, so getSender also reports the sender of a
            // datagram that is then refused as too long.
            std::lock_guard<std::mutex> guard(senderMutex_);
            sender_ = from;
        }
        // The rest of a longer datagram is gone: report it instead of returning a part.
        if (message.msg_flags & MSG_TRUNC) ss::throwUnsigned("Error: ", EMSGSIZE);
        return static_cast<int32_t>(n);
    }
}

void CCommUDP::getSender(uint16_t& port, uint32_t& address) {
    std::lock_guard<std::mutex> guard(senderMutex_);
    port = ntohs(sender_.sin_port);
    address = ntohl(sender_.sin_addr.s_addr);
}

}  // namespace VormUtil
