/*
 * Turns the text of /proc/self/mountinfo into a list of mounts and keeps the kernel's order, on
 * which deviceShownAt relies to find the top one of several mounts at the same place.
 */
#include "platform/usbstorage/MountTable.h"

#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>

namespace vorm::platform {

namespace {

// "/mnt/my\040stick" becomes "/mnt/my stick": octal 040 is 32, a space. A backslash without three
// octal digits behind it stays as it is.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<Mount> parseMountInfo(const std::string& text) {
    std::vector<Mount> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream pair(numbers);
        if (!(pair >> major >> colon >> minor) || colon != ':') continue;
        // A varying number of optional fields, possibly none, stands before the "-". If the line
        // ends first, field is not "-" and the line is dropped below.
        while (fields >> field && field != "-") {
        }
        Mount mount;
        if (field != "-" || !(fields >> mount.fsType >> mount.source)) continue;
        mount.device = makedev(major, minor);
        // Decoded only after the split at blanks; a decoded space would otherwise cut the path in
        // two.
        mount.mountPoint = unescape(point);
        mount.source = unescape(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::optional<dev_t> deviceShownAt(const std::vector<Mount>& mounts, const std::string& mountPoint, dev_t shown) {
    const Mount* top = nullptr;
    // No early exit: a later mount at the same point covers the earlier ones.
    for (const Mount& mount : mounts)
        if (mount.mountPoint == mountPoint) top = &mount;
    if (!top || top->device != shown) return std::nullopt;
    return top->device;
}

std::vector<Mount> readMountTable() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return parseMountInfo(text.str());
}

}  // namespace vorm::platform
