#pragma once
// Removable USB block volumes that udev lists, mounted as the mount table shows (UsbStorage.h).
#include <memory>

#include "platform/usbstorage/UsbStorage.h"

namespace vorm::platform {

std::unique_ptr<UsbStorageBackend> makeLinuxUsbStorage();

}  // namespace vorm::platform
