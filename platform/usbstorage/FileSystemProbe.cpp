/*
 * Opens a device or image read-only, lets libblkid look for a file-system superblock and turns the
 * type and version it reports into the name Windows uses. The naming is a function of its own, so
 * a type and version from another source, such as udev's properties, get the same names.
 */
#include "platform/usbstorage/FileSystemProbe.h"

#include <blkid.h>
#include <fcntl.h>
#include <memory>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

std::optional<std::string> windowsFileSystemName(const std::string& type, const std::string& version) {
    // Any version but "FAT32", an empty one included, gives "FAT".
    if (type == "vfat") return version == "FAT32" ? "FAT32" : "FAT";
    if (type == "ntfs") return "NTFS";
    if (type == "exfat") return "exFAT";
    return std::nullopt;
}

std::optional<std::string> probeFileSystem(const std::string& device) {
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> probe(blkid_new_probe(), blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0) return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe.get(), 0);
    // Only 0 means one clear result; finding nothing, or signatures that contradict each other,
    // gives another value.
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    const char* type = nullptr;
    const char* version = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) != 0 || !type) return std::nullopt;
    blkid_probe_lookup_value(probe.get(), "VERSION", &version, nullptr);
    return windowsFileSystemName(type, version ? version : "");
}

}  // namespace vorm::platform
