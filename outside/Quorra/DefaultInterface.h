#pragma once
// The interface of the selected module. Every operation throws std::runtime_error
// "Module not selected" once the module (or its supplier) has been released.
#include <cstdint>

#include "outside/Valdex/COtxValue.h"

namespace ComInterface {

// Code of the COtxException for a module without an Ethernet switch.
constexpr int ErrorEthernetNotSupported = 100;

class DefaultInterface {
public:
    virtual ~DefaultInterface() = default;

    // Switches the module's Ethernet (DoIP) link on or off; a module without one throws
    // COtxException(ErrorEthernetNotSupported, "Ethernet not supported").
    virtual void ActivateDoIP() = 0;
    virtual void DeactivateDoIP() = 0;
    virtual bool IsDoIPActive() = 0;
    // The module's name, type and version data as a map.
    virtual COtxValue GetProperties() = 0;
    // Battery voltage at the module in millivolts.
    virtual uint32_t GetBatteryVoltage() = 0;
};

}  // namespace ComInterface
