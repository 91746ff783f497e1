/*
 * Wraps the resolver and socket calls so that their failures surface as std::runtime_error, and
 * gives callers a close that leaves an earlier error readable.
 */
#include "util/SocketSupport.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace VormUtil::socketsupport {

uint32_t resolveIPv4(const std::string& host) {
    if (host.empty()) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw std::runtime_error("Unknown host: " + host);
    // Copied out before freeaddrinfo releases the list that holds it; the first entry found is the
    // one used.
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

void setSocketOption(int fd, int32_t level, int32_t name, const void* value, int32_t valueLength) {
    if (::setsockopt(fd, level, name, value, static_cast<socklen_t>(valueLength)) < 0) throwUnsigned("Error: ", errno);
}

void throwUnsigned(const char* prefix, int code) {
    // The cast makes a negative code wrap: -1 is printed as 4294967295.
    throw std::runtime_error(prefix + std::to_string(static_cast<unsigned>(code)));
}

void closeKeepingErrno(int fd) {
    // close may set errno itself, which would hide the error the caller is about to report.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace VormUtil::socketsupport
