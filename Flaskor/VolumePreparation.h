#pragma once
// Formatting and erasing the prepared volume, with their log lines.
#include <functional>
#include <string>

#include "Flaskor/FlaskorLog.h"
#include "platform/usbstorage/UsbStorage.h"

namespace flaskor {

// Gives the volume the file system "FAT32" or "NTFS" unless it has it already. Never formats a
// volume whose file system cannot be identified. True only when the volume has the requested file
// system afterwards (and a formatting run, if one was needed, succeeded). isTheVolume, when given,
// tells whether volumePath is still the volume the device brought up: asked once the file system
// is read, before either answer that no formatting is required or a formatting run (not: nothing
// is formatted, false), and again once a formatting run has ended (not: false).
bool formatDeviceIfNeeded(FlaskorLog& log, vorm::platform::UsbStorageBackend& storage, const std::string& volumePath,
                          const std::string& fileSystem, bool quickFormat,
                          const std::function<bool()>& isTheVolume = nullptr);

// Removes everything below the volume's root, following no link and entering no other file system;
// reports each entry left. True when nothing is left. Closes the log at its end, except when the
// volume was empty already. isTheVolume, when given, tells whether volumePath is still the volume
// the device brought up: asked once the root is open, before anything is removed (not: nothing is
// removed), and again at the end (not: false); the root opened must be what the path names then.
bool eraseDevice(FlaskorLog& log, const std::string& volumePath, const std::function<bool()>& isTheVolume = nullptr);

}  // namespace flaskor
