#pragma once
// The remote runtime's own texts and numbers, in one place.
#include <cstddef>
#include <cstdint>

namespace RemoteRuntime {

inline constexpr const char* LogFileName = "remoteruntime.log";
inline constexpr const char* DefaultCommand = "GetVersions";
inline constexpr int32_t DefaultPort = 1415;
// List and command mode always speak to this port of a module.
inline constexpr uint16_t ModuleRuntimePort = 1415;

inline constexpr const char* ModuleGroup = "225.1.1.1";
inline constexpr int32_t AnnouncementPort = 8194;
inline constexpr uint32_t AnnouncementLength = 33;
inline constexpr uint32_t ModuleKeyOffset = 9;
inline constexpr uint32_t DatagramBufferSize = 1500;
// More modules than any workshop has: announcements of further keys are dropped.
inline constexpr std::size_t MaxModules = 4096;

inline constexpr const char* ModuleNotFound = "Module not found";
inline constexpr const char* NoModulesDetected = "No modules detected";
inline constexpr const char* ModuleHeader = "Module\t\tAddress\n";

}  // namespace RemoteRuntime
