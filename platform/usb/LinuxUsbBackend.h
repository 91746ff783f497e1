#pragma once
// USB devices that udev lists (Usb.h).
#include <memory>

#include "platform/usb/Usb.h"

namespace vorm::platform {

std::unique_ptr<UsbBackend> makeLinuxUsbBackend();

}  // namespace vorm::platform
