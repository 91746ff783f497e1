#pragma once
// Channel over an IPv4 TCP client socket. Every write is sent at once (TCP_NODELAY).
#include <cstdint>
#include <string>

#include "util/CComm.h"

namespace VormUtil {

class CCommTCP : public CComm {
public:
    // An empty host means any address; a host that cannot be resolved throws
    // "Unknown host: " + host.
    CCommTCP(const std::string& host, uint16_t port);
    ~CCommTCP() override;

    void connect() override;
    void disconnect() override;
    void applyOption(int32_t level, int32_t name, const void* value, int32_t valueLength) override;
    int32_t rawWrite(uint32_t length, const void* bytes) override;
    int32_t rawRead(uint32_t length, void* buffer) override;

private:
    void disconnectSocket();

    uint32_t address_;  // host byte order
    uint16_t port_;     // host byte order
};

}  // namespace VormUtil
