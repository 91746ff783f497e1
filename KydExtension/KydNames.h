#pragma once
// The customer extension's own texts: version record, request names, files and fixed messages.
#include <array>

namespace kyd {

inline constexpr const char* ComponentName = "KydExtension";
inline constexpr const char* ComponentNumber = "2.16.3.118";
inline constexpr const char* ComponentDate = "Mon Sep 12 07:28:30 GMTST 2022";

inline constexpr const char* LogFileName = "kydextension.log";

// Request names in the order they are registered ("GetVersions" comes first, from the version list).
inline constexpr std::array<const char*, 16> MethodNames{
    "OpenDefaultBrowser",
    "GetSerialNumber",
    "GetVciVersion",
    "GetNewestReprogVersion",
    "GetNewestReprogVersionDataName",
    "GetFilesList",
    "GetFile",
    "HandleVustikDevice",
    "HandleTriggerSwitch",
    "HandleVciAliasName",
    "IsLegacyToolInstalled",
    "IsLegacyToolRunning",
    "LaunchLegacyTool",
    "ChangeWindowState",
    "ModifyKydFenkExchangeFile",
    "TranscodeRUVEXFlashware",
};

// The URL prefixes that "OpenDefaultBrowser" accepts, tried in this order.
inline constexpr std::array<const char*, 2> UrlPrefixes{"http://", "https://"};

}  // namespace kyd
