#pragma once
// Readers of the records the VCI runtime fills (NurvRt.h), and the text forms of its numbers.
// Every reader checks the buffer it is given: counts times entry sizes, addresses and headers must
// lie inside [buffer, buffer + size), texts end at their field; otherwise std::runtime_error
// RecordDoesNotFit. Nothing is read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kyd {

inline constexpr const char* RecordDoesNotFit = "The VCI runtime's answer does not fit its buffer";

struct NurvModule {
    std::uint32_t state = 0, serial = 0, interfaceId = 0, type = 0;
};
struct NurvApp {
    std::string name;
    std::uint32_t version = 0, date = 0;
};
struct NurvVersion {
    std::string name, version, branch, date;
};
struct NurvVersionLists {
    std::vector<NurvVersion> pc, vci;
};
struct NurvModuleDetails {
    std::string alias;
    std::uint32_t clients = 0;
};

std::vector<NurvModule> ReadModuleIds(const unsigned char* buffer, std::size_t size);
std::vector<NurvApp> ReadPcApps(const unsigned char* buffer, std::size_t size);
std::vector<NurvApp> ReadVciApps(const unsigned char* buffer, std::size_t size);
NurvVersionLists ReadVersionBlock(const unsigned char* buffer, std::size_t size);
NurvModuleDetails ReadModuleInfo(const unsigned char* buffer, std::size_t size);

// A serial number text as std::stoul reads it where unsigned long has 32 bits: leading white
// space and a sign, digits up to the first other character. Throws std::invalid_argument
// "invalid stoul argument" without digits, std::out_of_range "stoul argument out of range" past
// 32 bits.
std::uint32_t ParseSerial(const std::string& text);

// "a.b.c.d" from the most significant byte.
std::string FormatVersion(std::uint32_t packed);
// "day-month-year": bits 8-15, bits 16-23, bits 24-31 plus 1970.
std::string FormatDate(std::uint32_t packed);
// FormatDate of ParseSerial's reading of text.
std::string FormatDateText(const std::string& text);

}  // namespace kyd
