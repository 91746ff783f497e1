#pragma once
// The volumes that simulated devices publish in a folder (SimVolume.h).
#include <memory>
#include <string>

#include "platform/usbstorage/UsbStorage.h"

namespace vorm::platform {

std::unique_ptr<UsbStorageBackend> makeSimUsbStorage(const std::string& folder);

}  // namespace vorm::platform
