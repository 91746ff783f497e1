/*
 * Builds socket addresses that stay short however deep the folder lies, by going through a
 * descriptor from openFolder. The address names that descriptor by number, so the folder must stay
 * open until bind or connect has used it.
 */
#include "platform/usb/SimUsbFolder.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace vorm::platform {

bool isPlainName(const std::string& name) {
    // A '/' could lead out of the folder, and a NUL would cut the name short in the C calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

UniqueFd openFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<sockaddr_un> socketAddressIn(int folderFd, const std::string& name) {
    if (folderFd < 0 || !isPlainName(name)) return std::nullopt;
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    sockaddr_un address{};
    // The terminator needs a byte as well: a path of 107 characters fits the 108-byte sun_path,
    // one of 108 does not.
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace vorm::platform
