/*
 * Finds volumes by joining two sources on the device number: udev tells which block devices belong
 * to a removable USB disk with a medium, and the mount table tells where they are mounted. No
 * method keeps results for the next, so each answer reflects the state at its call. The arrival
 * watch looks at the mount table alone, so a mount of any kind counts as an arrival; listing the
 * volumes afterwards tells whether it was a USB one. Formatting runs external tools between an
 * unmount and a new mount.
 */
#include "platform/usbstorage/LinuxUsbStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/process/RunProgram.h"
#include "platform/usb/Udev.h"
#include "platform/usbstorage/FileSystemProbe.h"
#include "platform/usbstorage/MountTable.h"

namespace vorm::platform {

namespace {

// A missing attribute gives null from udev and counts as no match.
bool attributeIs(udev_device* device, const char* name, std::string_view value) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text && value == text;
}

// A block device of a removable disk on USB with a medium in it.
bool acceptedVolume(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    // The "removable" attribute belongs to the whole disk, so a partition is judged by its parent.
    // The parent is borrowed from device and must not be released here.
    udev_device* disk = type && std::string_view(type) == "disk"
                            ? device
                            : udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
    if (!disk || !attributeIs(disk, "removable", "1")) return false;
    const char* bus = udev_device_get_property_value(device, "ID_BUS");
    if (!bus || std::string_view(bus) != "usb") return false;
    // The size is that of the device itself, partition or disk; a card reader without a card
    // reports "0".
    const char* size = udev_device_get_sysattr_value(device, "size");
    return size && std::string_view(size) != "0";
}

// The result points into mounts, so the caller keeps that vector alive while using it.
const Mount* mountOf(const std::vector<Mount>& mounts, const std::string& mountPoint) {
    for (const Mount& mount : mounts) {
        if (mount.mountPoint == mountPoint) return &mount;
    }
    return nullptr;
}

// Compares the mount table with the mount points seen at construction. known_ is not updated
// later, so once a new mount is there, further calls return true at once for as long as it stays.
class MountArrivalWatch : public VolumeArrivalWatch {
public:
    explicit MountArrivalWatch(UniqueFd mountInfo) : mountInfo_(std::move(mountInfo)) {
        for (const Mount& mount : readMountTable()) known_.insert(mount.mountPoint);
    }

    // A volume has arrived when the mount table holds a mount point that it did not hold before.
    bool waitArrival(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The table is read before the first wait, so a mount made before the call is found
            // even with a timeout of 0.
            for (const Mount& mount : readMountTable()) {
                if (!known_.count(mount.mountPoint)) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The kernel reports a changed mount table as a priority event on this descriptor; its
            // content is not read here.
            pollfd p{mountInfo_.get(), POLLPRI, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            // A timeout, an interrupting signal or a change such as an unmount goes round again:
            // the table is read once more before the deadline decides.
            if (ready < 0 && errno != EINTR) return false;
        }
    }

private:
    UniqueFd mountInfo_;
    std::set<std::string> known_;
};

class LinuxUsbStorage : public UsbStorageBackend {
public:
    std::optional<std::vector<std::string>> removableVolumes() override {
        UdevPtr udev(udev_new());
        if (!udev) return std::nullopt;
        UdevEnumeratePtr enumerate(udev_enumerate_new(udev.get()));
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
            udev_enumerate_scan_devices(enumerate.get()) < 0)
            return std::nullopt;
        const std::vector<Mount> mounts = readMountTable();
        std::vector<std::string> paths;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            UdevDevicePtr device(udev_device_new_from_syspath(udev.get(), udev_list_entry_get_name(entry)));
            if (!device || !acceptedVolume(device.get())) continue;
            const dev_t number = udev_device_get_devnum(device.get());
            // Stops at the first mount of the device, so a volume mounted at two places is listed
            // once. A device without a mount adds no path.
            for (const Mount& mount : mounts) {
                if (mount.device == number) {
                    paths.push_back(mount.mountPoint);
                    break;
                }
            }
        }
        return paths;
    }

    // A mount of an accepted block device that the path shows now (a folder left at a mount point
    // shows the file system below it).
    std::optional<VolumeIdentity> identify(const std::string& volumePath) override {
        struct stat root {};
        // lstat refuses a symbolic link as the volume path, even one that leads to a mounted
        // volume.
        if (::lstat(volumePath.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return std::nullopt;
        const auto device = deviceShownAt(readMountTable(), volumePath, root.st_dev);
        if (!device) return std::nullopt;
        UdevPtr udev(udev_new());
        if (!udev) return std::nullopt;
        // A mount without a block device behind it, such as a tmpfs, finds nothing here.
        UdevDevicePtr block(udev_device_new_from_devnum(udev.get(), 'b', *device));
        if (!block || !acceptedVolume(block.get())) return std::nullopt;
        return VolumeIdentity{*device, root.st_ino};
    }

    std::unique_ptr<VolumeArrivalWatch> watchArrivals() override {
        // Opened before the watch reads the table for known_, so a mount made in between still
        // wakes the first poll.
        UniqueFd mountInfo(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (mountInfo.get() < 0) return nullptr;
        return std::make_unique<MountArrivalWatch>(std::move(mountInfo));
    }

    std::optional<std::string> fileSystem(const std::string& volumePath) override {
        const std::vector<Mount> mounts = readMountTable();
        const Mount* mount = mountOf(mounts, volumePath);
        if (!mount) return std::nullopt;
        if (auto name = probeFileSystem(mount->source)) return name;
        // Without the right to read the device, udev's record of its probe serves.
        UdevPtr udev(udev_new());
        if (!udev) return std::nullopt;
        UdevDevicePtr device(udev_device_new_from_devnum(udev.get(), 'b', mount->device));
        if (!device) return std::nullopt;
        const char* type = udev_device_get_property_value(device.get(), "ID_FS_TYPE");
        const char* version = udev_device_get_property_value(device.get(), "ID_FS_VERSION");
        if (!type) return std::nullopt;
        return windowsFileSystemName(type, version ? version : "");
    }

    bool format(const std::string& volumePath, const std::string& fileSystem, bool quick) override {
        // Unmounting and writing a block device take root's rights; a normal user formats nothing.
        if (::geteuid() != 0) return false;
        const std::vector<Mount> mounts = readMountTable();
        const Mount* mount = mountOf(mounts, volumePath);
        // A source that is no absolute path, such as "tmpfs", names no device to format.
        if (!mount || mount->source.empty() || mount->source[0] != '/') return false;
        const std::string device = mount->source;
        std::vector<std::string> argv;
        if (fileSystem == FileSystemFat32) {
            argv = {"mkfs.vfat", "-F", "32", device};
        } else if (fileSystem == FileSystemNtfs) {
            argv = {"mkntfs", "-F", device};
            // Goes in behind "-F", giving mkntfs -F -Q device. For FAT32 quick changes nothing.
            if (quick) argv.insert(argv.begin() + 2, "-Q");
        } else {
            return false;
        }
        // All three tools are looked up before the unmount, so a missing one leaves the volume
        // mounted and untouched.
        const auto umount = findTool("umount");
        const auto mountTool = findTool("mount");
        const auto mkfs = findTool(argv[0]);
        if (!umount || !mountTool || !mkfs) return false;
        if (runProgram(*umount, {"umount", volumePath}) != 0) return false;
        const bool formatted = runProgram(*mkfs, argv) == 0;
        // Mounted again even when the format failed, so the volume does not stay detached if it
        // can still be mounted; success needs both.
        const bool mounted = runProgram(*mountTool, {"mount", device, volumePath}) == 0;
        return formatted && mounted;
    }
};

}  // namespace

std::unique_ptr<UsbStorageBackend> makeLinuxUsbStorage() { return std::make_unique<LinuxUsbStorage>(); }

}  // namespace vorm::platform
