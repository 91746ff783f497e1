#pragma once
// Pieces shared by the channels: IPv4 host lookup, socket options and error texts.
#include <cstdint>
#include <string>

namespace VormUtil::socketsupport {

// IPv4 address of host in network byte order; "" gives 0 (any address). Names are looked up
// with getaddrinfo, dotted addresses taken as they are. Throws "Unknown host: " + host.
uint32_t resolveIPv4(const std::string& host);

// setsockopt; failure throws "Error: " + errno in unsigned decimal.
void setSocketOption(int fd, int32_t level, int32_t name, const void* value, int32_t valueLength);

// Throws std::runtime_error(prefix + code in unsigned decimal).
[[noreturn]] void throwUnsigned(const char* prefix, int code);

// Closes fd, keeping errno.
void closeKeepingErrno(int fd);

}  // namespace VormUtil::socketsupport
