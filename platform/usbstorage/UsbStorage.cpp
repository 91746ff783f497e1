#include "platform/usbstorage/UsbStorage.h"

#include "platform/usb/Usb.h"
#include "platform/usbstorage/LinuxUsbStorage.h"
#include "platform/usbstorage/SimUsbStorage.h"

namespace vorm::platform {

std::unique_ptr<UsbStorageBackend> usbStorageBackend() {
    if (auto folder = usbSimulationFolder()) return makeSimUsbStorage(*folder);
    return makeLinuxUsbStorage();
}

}  // namespace vorm::platform
