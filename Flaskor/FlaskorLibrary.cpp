/*
 * Keeps the outcome of a detection for the calls that follow: detectUSBDevice stores the volume's
 * path and identity, and formatting, erasing and holdsVolume check both through stillTheVolume.
 * Until a detection has succeeded the path is empty, and those three answer false.
 */
#include "Flaskor/FlaskorLibrary.h"

#include <algorithm>

#include "Flaskor/Detection.h"
#include "Flaskor/VolumePreparation.h"

namespace flaskor {

bool FlaskorLibrary::detectUSBDevice(int powerOnNumber) {
    std::lock_guard lock(mutex_);
    // Cleared before the search, so that a failed detection does not leave an earlier volume open
    // to formatting or erasing.
    volumePath_.clear();
    identity_.reset();
    // A log that is still open is continued; one that eraseDevice closed is opened again, emptied.
    log_.openIfClosed();
    log_ << "Start detectUSBDevice !! \n";
    const auto usb = vorm::platform::usbBackend();
    const auto storage = vorm::platform::usbStorageBackend();
    DetectionContext context{clock_, log_, *usb, *storage};
    const std::optional<std::string> volume = detectVolume(context, powerOnNumber);
    log_ << "retRes " << volume.has_value() << " \n";
    log_ << "volumePath " << volume.value_or("") << " \n";
    if (volume) {
        volumePath_ = *volume;
        // A path such as "E:\" is kept as "E:/". stillTheVolume compares with this form, so
        // callers of holdsVolume should pass what getVolumePath returned.
        std::replace(volumePath_.begin(), volumePath_.end(), '\\', '/');
        identity_ = storage->identify(*volume);
        // The detection still answers true, but without an identity stillTheVolume refuses the
        // path from then on.
        if (!identity_) log_ << "volume gone at once \n";
    }
    log_ << "retRes " << volume.has_value() << " uNbPowerOn " << powerOnNumber << " \n";
    return volume.has_value();
}

bool FlaskorLibrary::formatDeviceIfNeeded(const std::string& fileSystem, bool quickFormat) {
    std::lock_guard lock(mutex_);
    const auto storage = vorm::platform::usbStorageBackend();
    const std::string volumePath = volumePath_;
    return flaskor::formatDeviceIfNeeded(log_, *storage, volumePath, fileSystem, quickFormat,
                                         [&] { return stillTheVolume(*storage, volumePath); });
}

bool FlaskorLibrary::unlockUSBDevice(bool switchToMassStorage) {
    std::lock_guard lock(mutex_);
    if (switchToMassStorage) log_ << "switch the device to Mass storage mode \n";
    return true;
}

bool FlaskorLibrary::setPowerOnNumber(int powerOnNumber) {
    std::lock_guard lock(mutex_);
    log_ << "iNbPowerOn " << powerOnNumber << " \n";
    return true;
}

bool FlaskorLibrary::eraseDevice() {
    std::lock_guard lock(mutex_);
    const auto storage = vorm::platform::usbStorageBackend();
    const std::string volumePath = volumePath_;
    return flaskor::eraseDevice(log_, volumePath, [&] { return stillTheVolume(*storage, volumePath); });
}

bool FlaskorLibrary::startTranfert(const std::string&) { return false; }

std::string FlaskorLibrary::getVolumePath() {
    std::lock_guard lock(mutex_);
    return volumePath_;
}

bool FlaskorLibrary::holdsVolume(const std::string& volumePath) {
    std::lock_guard lock(mutex_);
    const auto storage = vorm::platform::usbStorageBackend();
    return stillTheVolume(*storage, volumePath);
}

// Called with mutex_ already held, also from inside the format and erase runs; it must not lock it
// again, since std::mutex is not recursive.
bool FlaskorLibrary::stillTheVolume(vorm::platform::UsbStorageBackend& storage, const std::string& volumePath) {
    // identity_ is tested first because two empty optionals compare equal: a volume never
    // identified would otherwise match one that is gone.
    return identity_ && !volumePath.empty() && volumePath == volumePath_ && storage.identify(volumePath) == identity_;
}

FlaskorLibrary& processLibrary() {
    // Declared before the library, which keeps a reference to it, and so destroyed after it.
    static SteadyClock clock;
    static FlaskorLibrary library(clock);
    return library;
}

}  // namespace flaskor
