#pragma once
// Detection of the Vustik device: find it by interface class and ids, hand it the power-on byte,
// check the read-back, switch it to mass storage and take the one volume that came up.
// Polls every 2000 ms (the pause comes before each attempt) until an attempt succeeds; no attempt
// starts once 180 s have passed, and every wait inside an attempt ends with what remains of them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Flaskor/Clock.h"
#include "Flaskor/FlaskorLog.h"
#include "platform/usb/Usb.h"
#include "platform/usbstorage/UsbStorage.h"

namespace flaskor {

inline constexpr std::chrono::milliseconds PollPause{2000};
inline constexpr std::chrono::seconds DetectionLimit{180};
// How long a device may take to answer a command.
inline constexpr std::chrono::milliseconds ReplyTimeout{5000};
// Volumes that arrive within this time of one another arrived together.
inline constexpr std::chrono::milliseconds ArrivalSettle{500};

// The Vustik device's interface class, ids and commands.
inline constexpr const char* VustikClassGuid = "{E5BC9C9F-F809-4CFB-B1A7-B9CB6913BA16}";
inline constexpr uint16_t VustikVendorId = 0x0CA0;
inline constexpr uint16_t VustikProductId = 0x2000;

struct DetectionContext {
    Clock& clock;
    FlaskorLog& log;
    vorm::platform::UsbBackend& usb;
    vorm::platform::UsbStorageBackend& storage;
};

// Runs the detection loop with its log lines; the new volume's path, or nullopt.
std::optional<std::string> detectVolume(DetectionContext& context, int powerOnNumber);

}  // namespace flaskor
