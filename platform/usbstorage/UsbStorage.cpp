/*
 * Chooses the storage back end anew at each call and checks whether a path still leads to a folder
 * held open.
 */
#include "platform/usbstorage/UsbStorage.h"

#include <sys/stat.h>

#include "platform/usb/Usb.h"
#include "platform/usbstorage/LinuxUsbStorage.h"
#include "platform/usbstorage/SimUsbStorage.h"

namespace vorm::platform {

std::unique_ptr<UsbStorageBackend> usbStorageBackend() {
    if (auto folder = usbSimulationFolder()) return makeSimUsbStorage(*folder);
    return makeLinuxUsbStorage();
}

bool namesFolder(const std::string& path, int folder) {
    struct stat held {};
    struct stat named {};
    // A removed folder that is still open has a link count of 0.
    return ::fstat(folder, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace vorm::platform
