#pragma once
// The mount table of this process (/proc/self/mountinfo).
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorm::platform {

struct Mount {
    dev_t device = 0;
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// Parses mountinfo text; lines that do not parse are left out. Octal escapes (\040) are decoded.
std::vector<Mount> parseMountInfo(const std::string& text);
std::vector<Mount> readMountTable();

// The device of the file system that the path mountPoint shows: that of the last mount there (the
// top one), when a path at mountPoint reports that device (shown, its st_dev); nullopt when nothing
// is mounted there or the path shows something else.
std::optional<dev_t> deviceShownAt(const std::vector<Mount>& mounts, const std::string& mountPoint, dev_t shown);

}  // namespace vorm::platform
