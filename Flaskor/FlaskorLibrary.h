#pragma once
// The library's state and operations behind CFlaskor: the volume path, the log, and one lock that
// runs the operations one at a time. The device and volume back ends are the ones the environment
// selects (platform/usb, platform/usbstorage), chosen afresh by each operation.
#include <mutex>
#include <optional>
#include <string>

#include "Flaskor/Clock.h"
#include "Flaskor/FlaskorLog.h"
#include "platform/usbstorage/UsbStorage.h"

namespace flaskor {

class FlaskorLibrary {
public:
    explicit FlaskorLibrary(Clock& clock) : clock_(clock) {}

    bool detectUSBDevice(int powerOnNumber);
    bool formatDeviceIfNeeded(const std::string& fileSystem, bool quickFormat);
    bool unlockUSBDevice(bool switchToMassStorage);
    bool setPowerOnNumber(int powerOnNumber);
    bool eraseDevice();
    bool startTranfert(const std::string& fileName);
    std::string getVolumePath();
    bool holdsVolume(const std::string& volumePath);

private:
    std::mutex mutex_;
    Clock& clock_;
    FlaskorLog log_;
    std::string volumePath_;
    // What the storage back end knew the volume by when the detection found it.
    std::optional<vorm::platform::VolumeIdentity> identity_;

    // True when volumePath is volumePath_ and the back end still shows that volume there.
    bool stillTheVolume(vorm::platform::UsbStorageBackend& storage, const std::string& volumePath);
};

// The one library of this process, on the steady clock.
FlaskorLibrary& processLibrary();

}  // namespace flaskor
