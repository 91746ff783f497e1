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

// "Fail" texts of a "HandleVustikDevice" request refused because too many steps wait for the
// device, and of one dropped (or refused) because the extension is ending.
inline constexpr const char* DeviceBusyText = "Device busy: too many steps are waiting for the device, try again later";
inline constexpr const char* DeviceStepCancelledText = "Cancelled: the extension is ending";

// The URL prefixes that "OpenDefaultBrowser" accepts, tried in this order.
inline constexpr std::array<const char*, 2> UrlPrefixes{"http://", "https://"};

}  // namespace kyd
