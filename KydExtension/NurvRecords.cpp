/*
 * Decodes the buffers the runtime fills into plain structs, and its packed numbers into text.
 * Records hold absolute addresses that point back into their own buffer, so each reader wraps the
 * buffer in Bytes, which turns an address into a checked offset before anything is copied out. A
 * buffer must therefore be read where the runtime filled it: in a copy, the addresses would still
 * point at the old place. ParseSerial and the formatters work without Bytes.
 */
#include "KydExtension/NurvRecords.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "outside/nurv/NurvRt.h"

namespace kyd {

namespace {

// The bytes [buffer, buffer + size) and checked views into them.
class Bytes {
public:
    // A null buffer counts as empty, so reading a word or header from it throws instead of
    // touching address zero.
    Bytes(const unsigned char* buffer, std::size_t size) : begin_(buffer), size_(buffer ? size : 0) {}

    // Offset of `count` bytes at address `at`; throws when they leave the buffer.
    std::size_t offsetOf(const unsigned char* at, std::size_t count) const {
        const auto first = reinterpret_cast<std::uintptr_t>(begin_);
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        // The order of the tests keeps the subtractions from wrapping, and no sum is formed that
        // could overflow. With size_ 100, an address 90 bytes in passes for count 10 and throws
        // for 11.
        if (address < first || address - first > size_ || count > size_ - (address - first))
            throw std::runtime_error(RecordDoesNotFit);
        return address - first;
    }
    void need(std::size_t offset, std::size_t count) const {
        if (offset > size_ || count > size_ - offset) throw std::runtime_error(RecordDoesNotFit);
    }
    std::uint32_t word(std::size_t offset) const {
        need(offset, 4);
        std::uint32_t value;
        // Copied rather than read through a cast pointer, because an offset need not be aligned
        // for a 32-bit value.
        std::memcpy(&value, begin_ + offset, 4);
        return value;
    }
    std::string text(std::size_t offset, std::size_t field) const {
        need(offset, field);
        const char* start = reinterpret_cast<const char*>(begin_ + offset);
        // Stops at the first zero byte or at the field's end, so a text that fills its field
        // without a terminator is taken whole.
        return std::string(start, strnlen(start, field));
    }
    // The list header at offset: its entries' offset and count, checked for entrySize each.
    std::pair<std::size_t, std::uint32_t> list(std::size_t offset, std::size_t entrySize) const {
        need(offset, sizeof(NurvList));
        NurvList header;
        std::memcpy(&header, begin_ + offset, sizeof header);
        // Returns before the entries address is looked at, so an empty list may carry any address
        // there, null included.
        if (header.count == 0) return {0, 0};
        // Dividing first keeps the product below from overflowing. For size_ 1000 and entries of
        // 300 bytes the limit is 3, so a count of 4 throws.
        if (header.count > size_ / entrySize) throw std::runtime_error(RecordDoesNotFit);
        return {offsetOf(header.entries, header.count * entrySize), header.count};
    }
    std::size_t addressAt(std::size_t offset, std::size_t count) const {
        need(offset, sizeof(void*));
        const unsigned char* at;
        std::memcpy(&at, begin_ + offset, sizeof at);
        return offsetOf(at, count);
    }

private:
    const unsigned char* begin_;
    std::size_t size_;
};

std::vector<NurvApp> readApps(const unsigned char* buffer, std::size_t size, std::size_t entrySize,
                              std::size_t nameOffset) {
    const Bytes bytes(buffer, size);
    const auto [first, count] = bytes.list(0, entrySize);
    std::vector<NurvApp> apps;
    for (std::uint32_t i = 0; i < count; ++i) {
        // This is the offset of the name, not of the entry. Version and date follow 256 and 260
        // bytes after it, which lets one loop serve both layouts: with nameOffset 4 they lie at
        // 260 and 264 of the entry.
        const std::size_t entry = first + i * entrySize + nameOffset;
        apps.push_back({bytes.text(entry, NurvTextFieldSize), bytes.word(entry + 256), bytes.word(entry + 260)});
    }
    return apps;
}

std::vector<NurvVersion> readVersions(const Bytes& bytes, std::size_t listOffset) {
    const auto [first, count] = bytes.list(listOffset, NurvVersionEntrySize);
    std::vector<NurvVersion> versions;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = first + i * NurvVersionEntrySize;
        // Fills NurvVersion in its declared order: name, version, branch, date. All four are
        // strings, so reordering the members would swap values without a compile error.
        versions.push_back({bytes.text(entry, NurvTextFieldSize), bytes.text(entry + 256, NurvTextFieldSize),
                            bytes.text(entry + 512, NurvTextFieldSize), bytes.text(entry + 768, NurvTextFieldSize)});
    }
    return versions;
}

}  // namespace

std::vector<NurvModule> ReadModuleIds(const unsigned char* buffer, std::size_t size) {
    const Bytes bytes(buffer, size);
    const auto [first, count] = bytes.list(0, NurvModuleEntrySize);
    std::vector<NurvModule> modules;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = first + i * NurvModuleEntrySize;
        // The declared order again: state, serial, interfaceId, type.
        modules.push_back({bytes.word(entry), bytes.word(entry + 4), bytes.word(entry + 8), bytes.word(entry + 12)});
    }
    return modules;
}

std::vector<NurvApp> ReadPcApps(const unsigned char* buffer, std::size_t size) {
    return readApps(buffer, size, NurvPcAppEntrySize, 0);
}

std::vector<NurvApp> ReadVciApps(const unsigned char* buffer, std::size_t size) {
    return readApps(buffer, size, NurvVciAppEntrySize, 4);
}

NurvVersionLists ReadVersionBlock(const unsigned char* buffer, std::size_t size) {
    const Bytes bytes(buffer, size);
    NurvVersionLists lists;
    // The block begins with two addresses, PC first, each leading to a list header elsewhere in
    // the buffer. That header must fit before its own entries address is followed.
    lists.pc = readVersions(bytes, bytes.addressAt(0, sizeof(NurvList)));
    lists.vci = readVersions(bytes, bytes.addressAt(sizeof(void*), sizeof(NurvList)));
    return lists;
}

NurvModuleDetails ReadModuleInfo(const unsigned char* buffer, std::size_t size) {
    const Bytes bytes(buffer, size);
    // The alias field ends where the client count begins, so its width is the difference of the
    // two offsets.
    return {bytes.text(NurvModuleInfoAliasOffset, NurvModuleInfoClientsOffset - NurvModuleInfoAliasOffset),
            bytes.word(NurvModuleInfoClientsOffset)};
}

std::uint32_t ParseSerial(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    // Steps past one sign of either kind; a second sign then fails the digit test below.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        // Once past 32 bits, value is pinned at 2^32 and every further digit pins it again, so
        // digits of any number cannot overflow the 64-bit value. 4294967295 is accepted,
        // 4294967296 is not.
        if (value > 0xFFFFFFFFull) tooLarge = true, value = 0x100000000ull;
    }
    if (tooLarge) throw std::out_of_range("stoul argument out of range");
    const auto magnitude = static_cast<std::uint32_t>(value);
    // The range test applied to the magnitude; the sign then wraps modulo 2^32, so "-1" gives
    // 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

std::string FormatVersion(std::uint32_t packed) {
    return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xFF) + "." +
           std::to_string((packed >> 8) & 0xFF) + "." + std::to_string(packed & 0xFF);
}

std::string FormatDate(std::uint32_t packed) {
    // The lowest byte is ignored and nothing is zero-padded: 0x02030400 gives "4-3-1972".
    return std::to_string((packed >> 8) & 0xFF) + "-" + std::to_string((packed >> 16) & 0xFF) + "-" +
           std::to_string((packed >> 24) + 1970);
}

// The text holds the packed number in decimal, so a text without digits throws.
std::string FormatDateText(const std::string& text) { return FormatDate(ParseSerial(text)); }

}  // namespace kyd
