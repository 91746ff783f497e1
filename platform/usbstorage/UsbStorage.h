#pragma once
// USB storage volumes as the Windows volume functions show them to a caller: the removable USB
// volumes present (removable, on USB, medium present), a wait for a volume to arrive, the name of a
// volume's file system ("FAT32", "NTFS", "FAT" for FAT12 and FAT16, "exFAT"), and formatting.
//
// A volume is named by its path: the folder of its root, without a trailing separator.
// Two back ends, chosen by usbStorageBackend() from the environment, never one as a fallback:
//   VORM_USB_SIM_DIR set: the volumes that simulated devices publish (SimVolume.h);
//   unset: udev's block devices and the mount table; formatting needs root there.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorm::platform {

inline constexpr const char* FileSystemFat32 = "FAT32";
inline constexpr const char* FileSystemNtfs = "NTFS";

// What a volume is known by while it stays where it came up: the device of its file system and the
// inode of its root (Linux), or the simulated volume's own folder (simulation). Its path alone says
// nothing: a mount point left behind is a folder of the PC's own disk.
struct VolumeIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const VolumeIdentity&) const = default;
};

class VolumeArrivalWatch {
public:
    virtual ~VolumeArrivalWatch() = default;
    // True when a volume has arrived since the watch began, waiting at most timeout for one.
    virtual bool waitArrival(std::chrono::milliseconds timeout) = 0;
};

class UsbStorageBackend {
public:
    virtual ~UsbStorageBackend() = default;
    // Paths of the accepted volumes in enumeration order; nullopt when they could not be listed.
    virtual std::optional<std::vector<std::string>> removableVolumes() = 0;
    // The identity of the volume whose root volumePath is now, when it is one that removableVolumes
    // lists; nullopt otherwise (no such volume there, its medium gone, or only the folder left).
    virtual std::optional<VolumeIdentity> identify(const std::string& volumePath) = 0;
    // Starts watching for arrivals; nullptr when no watch can be set up.
    virtual std::unique_ptr<VolumeArrivalWatch> watchArrivals() = 0;
    // The file system's name as Windows gives it; nullopt when it cannot be identified.
    virtual std::optional<std::string> fileSystem(const std::string& volumePath) = 0;
    // Formats the volume with FileSystemFat32 or FileSystemNtfs (quick: no full overwrite) and
    // leaves its root empty; true when the tool succeeded.
    virtual bool format(const std::string& volumePath, const std::string& fileSystem, bool quick) = 0;
};

std::unique_ptr<UsbStorageBackend> usbStorageBackend();

// True while path (its last level not followed) names the folder open as folder, and that folder
// has not been removed.
bool namesFolder(const std::string& path, int folder);

}  // namespace vorm::platform
