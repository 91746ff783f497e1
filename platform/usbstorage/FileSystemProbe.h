#pragma once
// The file system of a device or image, read with libblkid, named as Windows names it.
#include <optional>
#include <string>

namespace vorm::platform {

// "FAT32" for vfat FAT32, "FAT" for FAT12 and FAT16, "NTFS", "exFAT"; nullopt for anything else.
std::optional<std::string> windowsFileSystemName(const std::string& type, const std::string& version);

// Probes the device or image file; nullopt when it cannot be read or holds no file system named above.
std::optional<std::string> probeFileSystem(const std::string& device);

}  // namespace vorm::platform
