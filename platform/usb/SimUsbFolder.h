#pragma once
// The folder of simulated USB devices: <folder>/devices/ holds one SOCK_SEQPACKET socket per device
// interface, named by its full interface path; <folder>/volumes/ holds the volumes that simulated
// storage devices publish (platform/usbstorage). Socket addresses hold 108 bytes at most, so
// sockets are bound and reached through the folder's descriptor: /proc/self/fd/N/<name>.
#include <optional>
#include <string>
#include <sys/un.h>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

inline constexpr const char* SimDevicesFolder = "devices";

// A simulated byte-stream device answers the opener it serves with this one byte before any data;
// an opener it refuses (the device is in use) sees the connection closed unanswered.
inline constexpr unsigned char SimStreamOpened = 0x01;
inline constexpr const char* SimVolumesFolder = "volumes";

// True when name can be a file name in the folder: not empty, no '/', not "." or "..".
bool isPlainName(const std::string& name);

// Opens a folder (O_PATH, no-follow, close-on-exec); an invalid descriptor when it cannot.
UniqueFd openFolder(const std::string& path);

// The socket address of name inside the folder open as folderFd; nullopt when name is not a plain
// name or the address does not fit.
std::optional<sockaddr_un> socketAddressIn(int folderFd, const std::string& name);

}  // namespace vorm::platform
