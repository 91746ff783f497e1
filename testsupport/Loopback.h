#pragma once
// Socket addresses on 127.0.0.1 for tests (apart from TestEnv.h, which sources that declare names
// of their own such as "connect" include without the socket headers).
#include <netinet/in.h>

#include <cstdint>

namespace vormtest {

// 127.0.0.1 at the port (0: any).
inline sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace vormtest
