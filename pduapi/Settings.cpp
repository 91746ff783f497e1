/*
 * Builds the settings from the library's own path and the ini file in its folder. The two path
 * values are read and put back first, so the file is saved before the remaining values are parsed.
 * Those are only read, and unsuitable numbers fall back to a default or to whatever the lenient
 * parsers make of them.
 */
#include "pduapi/Settings.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstring>

#include "pduapi/IniFile.h"

namespace zorvpdu {

namespace {

// The path keys are kept whole (paths here may be longer than the 260 characters of the original
// buffers), so the value written back is always the one read.
constexpr std::size_t WholeValue = 0;
constexpr std::size_t NumberBuffer = 10;

// "Port" as a number from 1 to 65535, or 0.
uint16_t portOf(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The end check refuses trailing characters such as "82x"; from_chars itself takes no leading
    // blank or sign.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace

uint32_t parseDecimal(const std::string& text) {
    uint32_t value = 0;
    // Unsigned arithmetic wraps, so a stray character distorts the value instead of stopping the
    // parse: "1 " gives 10 - 16, which is 4294967290 and no longer equals 1.
    for (const char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
    return value;
}

uint32_t parseHex(const std::string& text) {
    uint32_t value = 0;
    for (const char c : text) {
        // The shift happens for every character, so a foreign one after a digit still counts as a
        // place: "1g" gives 0x10.
        value *= 16;
        if (c >= '0' && c <= '9') value += static_cast<uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f') value += static_cast<uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') value += static_cast<uint32_t>(c - 'A' + 10);
    }
    return value;
}

bool machineIs64Bit() {
    utsname name{};
    if (::uname(&name) != 0) return sizeof(void*) == 8;
    // Names such as x86_64 and aarch64 contain "64"; s390x is 64-bit without it and needs its own
    // test.
    return std::strstr(name.machine, "64") != nullptr || std::strcmp(name.machine, "s390x") == 0;
}

Settings readSettings(const std::string& libraryFile) {
    Settings settings;
    settings.pc64Bits = machineIs64Bit();
    const std::size_t slash = libraryFile.rfind('/');
    settings.libraryFolder = slash == std::string::npos ? "" : libraryFile.substr(0, slash);
    settings.iniPath = settings.libraryFolder + "/zorvPDU.ini";
    const std::string defaultLog = settings.libraryFolder.empty() ? "" : settings.libraryFolder + "/log.txt";
    const std::string defaultTarget = settings.libraryFolder + "/libBRENMAR-VCI.so";

    IniFile ini = IniFile::load(settings.iniPath);
    const std::string before = ini.text();
    settings.logPath = ini.get("Config", "LogPath", defaultLog, WholeValue);
    ini.set("Config", "LogPath", settings.logPath);
    settings.targetPath = ini.get("D-PDU_API", "Target_Dll", defaultTarget, WholeValue);
    ini.set("D-PDU_API", "Target_Dll", settings.targetPath);
    // Comparing the whole text avoids rewriting the file when both keys already held these values.
    if (ini.text() != before) ini.save(settings.iniPath);

    settings.activePrint = parseDecimal(ini.get("Config", "ActivePrint", "0", NumberBuffer)) == 1;
    const uint32_t mode = parseDecimal(ini.get("Config", "Mode", "3", NumberBuffer));
    // Any number other than 1 or 2 selects the local server.
    settings.mode = mode == 1 ? Mode::Forwarding : mode == 2 ? Mode::Mirror : Mode::LocalServer;
    settings.logFlags = parseHex(ini.get("Config", "LogFlags", "1", NumberBuffer));
    const std::string port = ini.get("Config", "Port", "82", NumberBuffer);
    settings.port = portOf(port);
    if (settings.port == 0) {
        settings.port = DefaultPort;
        settings.refusedPort = port;
    }
    return settings;
}

}  // namespace zorvpdu
