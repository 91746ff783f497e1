#pragma once
// Channel over an IPv4 UDP socket bound to a local address. Every write is one datagram to the
// fixed remote address; every read returns one datagram and remembers its sender.
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

#include "util/CComm.h"

namespace VormUtil {

class CCommUDP : public CComm {
public:
    // Empty hosts mean any address; a host that cannot be resolved throws "Unknown host: " + host.
    CCommUDP(const std::string& localHost, int32_t localPort, const std::string& remoteHost, int32_t remotePort);
    ~CCommUDP() override;

    void connect() override;
    void disconnect() override;
    void applyOption(int32_t level, int32_t name, const void* value, int32_t valueLength) override;
    int32_t rawWrite(uint32_t length, const void* bytes) override;
    // One datagram; one longer than length fails with "Error: " + EMSGSIZE.
    int32_t rawRead(uint32_t length, void* buffer) override;

    // Port and IPv4 address of the sender of the last datagram read, in host byte order.
    virtual void getSender(uint16_t& port, uint32_t& address);

private:
    void disconnectSocket();

    sockaddr_in local_{};
    sockaddr_in remote_{};
    std::mutex senderMutex_;
    sockaddr_in sender_{};
};

}  // namespace VormUtil
