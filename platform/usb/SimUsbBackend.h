#pragma once
// Simulated USB devices in a folder (SimUsbFolder.h).
#include <memory>
#include <string>

#include "platform/usb/Usb.h"

namespace vorm::platform {

std::unique_ptr<UsbBackend> makeSimUsbBackend(const std::string& folder);

}  // namespace vorm::platform
