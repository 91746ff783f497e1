#pragma once
// One VCI module heard on the local network.
#include <array>
#include <cstdint>
#include <string>

#include "VormRemoteRuntime/RemoteNames.h"

namespace VormUtil {

class LombaModule {
public:
    LombaModule(std::string name, uint32_t ipAddress, const uint8_t* announcement);
    virtual ~LombaModule() = default;

    const std::string& name() const { return name_; }
    // The sender of the first announcement heard, host byte order, and as dotted text.
    uint32_t ipAddress() const { return ipAddress_; }
    std::string address() const;
    uint16_t port() const { return port_; }
    const std::array<uint8_t, RemoteRuntime::AnnouncementLength>& announcement() const { return announcement_; }

    // Timer ticks since the last announcement; changed only under the browser's mutex.
    uint32_t age = 0;

private:
    std::string name_;  // decimal text of the module key
    uint32_t ipAddress_;
    uint16_t port_ = RemoteRuntime::ModuleRuntimePort;
    std::array<uint8_t, RemoteRuntime::AnnouncementLength> announcement_{};
};

}  // namespace VormUtil
