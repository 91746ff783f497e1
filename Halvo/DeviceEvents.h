#pragma once
// What a driver needs of the device manager: to report arrivals (event 0) and removals (event 2)
// of a link type, and the USB link state of the device holding an id.
#include <cstdint>
#include <optional>

#include "Halvo/cnx.h"

namespace halvo {

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    virtual void OnDeviceEvent(const CnxDeviceDesc& descriptor, uint32_t event, uint32_t linkType) = 0;
    // nullopt when no device holds the descriptor's id (or the list could not be read).
    virtual std::optional<uint32_t> UsbLinkStateOf(const CnxDeviceDesc& descriptor) = 0;
};

}  // namespace halvo
