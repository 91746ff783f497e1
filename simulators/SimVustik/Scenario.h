#pragma once
// Scenario of the simulated USB storage device (vorm-sim-vustik <folder> [scenario file]).
//
// A text file, one setting a line, "#" starts a comment; unknown keys and bad values are errors.
//   serial <text>               instance part of the interface path (default SIM0001)
//   version <hex word>          answer to 0x84 (default 0102)
//   readback ok|wrong|empty|one-byte|none
//                               answer to 0x83 0x04: [0x83, n], [0x83, n+1], no bytes, [0x83],
//                               or no answer at all (default ok)
//   vanish-on 84|82|83|80       the device goes away when it receives that command, unanswered
//   switch volume|none|two      what 0x80 brings: one volume, none, or two at once (default volume)
//   filesystem FAT16|FAT32|none file system of every volume's image (default FAT16)
//   size-mb <n>                 size of each volume's sparse image, 1 to 4096 (default 64)
//   arrival-delay-ms <n>        pause between the switch and the volume's arrival (default 0)
//   volume-id <id>              folder name of the new volume (default vustik; a second one adds "-2")
//   volume-flags <flag>...      flags of the new volumes: no-medium, not-usb, not-removable
//   existing <id> [<flag>...]   a volume present from the start (repeatable)
//
// Without a scenario: one healthy device whose volume comes up FAT16.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorm::simvustik {

enum class ReadBack { Ok, Wrong, Empty, OneByte, None };
enum class SwitchOutcome { Volume, None, Two };

struct VolumeSpec {
    std::string id;
    std::vector<std::string> flags;
};

struct Scenario {
    std::string serial = "SIM0001";
    uint16_t version = 0x0102;
    ReadBack readBack = ReadBack::Ok;
    std::optional<uint8_t> vanishOn;
    SwitchOutcome switchOutcome = SwitchOutcome::Volume;
    std::string fileSystem = "FAT16";
    unsigned sizeMb = 64;
    unsigned arrivalDelayMs = 0;
    std::string volumeId = "vustik";
    std::vector<std::string> volumeFlags;
    std::vector<VolumeSpec> existing;
};

// Parses scenario text; throws std::runtime_error naming the line of the first error.
Scenario parseScenario(const std::string& text);

}  // namespace vorm::simvustik
