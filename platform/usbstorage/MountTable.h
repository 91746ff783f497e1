#pragma once
// The mount table of this process (/proc/self/mountinfo).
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

}  // namespace vorm::platform
