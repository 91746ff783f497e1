#pragma once
// A simulated volume: <sim folder>/volumes/<id>/ holds
//   "root"   the folder that stands for the mounted file system's root (the volume path),
//   "image"  the file-system image (a sparse file; unformatted when all zero),
//   "flags"  optional words, one a line, that keep the volume from being listed:
//            "no-medium", "not-usb", "not-removable".
// A publisher makes the folder aside under a name beginning with '.' and renames it into place.

namespace vorm::platform {

inline constexpr const char* SimVolumeRoot = "root";
inline constexpr const char* SimVolumeImage = "image";
inline constexpr const char* SimVolumeFlags = "flags";
inline constexpr const char* SimFlagNoMedium = "no-medium";
inline constexpr const char* SimFlagNotUsb = "not-usb";
inline constexpr const char* SimFlagNotRemovable = "not-removable";

}  // namespace vorm::platform
