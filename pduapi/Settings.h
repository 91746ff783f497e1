#pragma once
// The library's settings from "zorvPDU.ini" beside it, read once at load.
//
//   [Config]    LogPath (default "log.txt" beside the library), ActivePrint ("0"), Mode ("3"),
//               LogFlags (hexadecimal, "1"), Port ("82")
//   [D-PDU_API] Target_Dll (default "libBRENMAR-VCI.so" beside the library)
//
// LogPath and Target_Dll are written back as read, so that the file names the paths in use.
#include <cstdint>
#include <string>

namespace zorvpdu {

enum class Mode { Forwarding, Mirror, LocalServer };

constexpr uint16_t DefaultPort = 82;

struct Settings {
    std::string libraryFolder;  // without a trailing '/'
    std::string iniPath;
    std::string logPath;
    std::string targetPath;
    bool activePrint = false;
    Mode mode = Mode::LocalServer;
    uint32_t logFlags = 1;
    uint16_t port = DefaultPort;
    bool pc64Bits = true;
    // The "Port" text when it was no number from 1 to 65535 and the default was taken.
    std::string refusedPort;
};

// Digit by digit as the original reads them: value * 10 + (c - '0'), characters unchecked.
uint32_t parseDecimal(const std::string& text);
// Hexadecimal digits of either case; other characters add nothing ("0x80" gives 0x80).
uint32_t parseHex(const std::string& text);

// Reads the ini beside the library file and writes the two path keys back; a failed write is
// ignored.
Settings readSettings(const std::string& libraryFile);

// True when the machine is a 64-bit one.
bool machineIs64Bit();

}  // namespace zorvpdu
