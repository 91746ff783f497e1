/*
 * Turns a USB interface path into a device descriptor and compares descriptors. parseDevicePath
 * lower-cases the path, so that keys match in either case, then has idAfter read both ids through
 * hexPair. A missing id ends the parse, while an unusable name only falls back to a placeholder.
 */
#include "Halvo/DevicePath.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace halvo {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// The byte of the hexadecimal pair at text[at]; nullopt when it is short or not hexadecimal.
std::optional<uint8_t> hexPair(const std::string& text, std::size_t at) {
    // Checked first, so neither index below can pass the end of the text.
    if (at + 2 > text.size()) return std::nullopt;
    const int high = hexValue(text[at]), low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<uint8_t>(high * 16 + low);
}

// Two bytes after the first occurrence of key.
bool idAfter(const std::string& path, const char* key, uint8_t (&out)[4], std::size_t& end) {
    const auto at = path.find(key);
    if (at == std::string::npos) return false;
    const std::size_t start = at + std::strlen(key);
    const auto high = hexPair(path, start), low = hexPair(path, start + 2);
    if (!high || !low) return false;
    // The id fills the last two of four bytes, high byte first: "vid_12ab" gives 00 00 12 ab, the
    // zeros coming from the caller's cleared descriptor.
    out[2] = *high;
    out[3] = *low;
    end = start + 4;
    return true;
}

}  // namespace

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void setName(CnxDeviceDesc& desc, const std::string& ascii) {
    std::memset(desc.name, 0, sizeof desc.name);
    // At most 127 characters are copied; the rest stays zero from the memset.
    for (std::size_t i = 0; i < ascii.size() && i < 127; ++i) desc.name[i] = static_cast<unsigned char>(ascii[i]);
}

std::optional<CnxDeviceDesc> parseDevicePath(const std::string& rawPath) {
    const std::string path = lowerCase(rawPath);
    CnxDeviceDesc desc{};
    desc.linkType = CNX_LINK_USB;
    std::size_t vidEnd = 0, pidEnd = 0;
    if (!idAfter(path, "vid_", desc.vendorId, vidEnd) || !idAfter(path, "pid_", desc.productId, pidEnd))
        return std::nullopt;
    // Searching from "pid_" skips any '#' earlier in the path.
    const auto hash = path.find('#', path.find("pid_"));
    if (hash == std::string::npos) return std::nullopt;
    std::string name = path.substr(hash + 1, 14);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    bool known = name.size() == 14 && name.compare(0, 4, "079B") == 0;
    uint8_t serial[3] = {};
    for (int i = 0; known && i < 3; ++i) {
        // The digits start at offset 8: "079B0000123456" gives 12 34 56, stored in bytes 3 to 5 of
        // the serial number.
        const auto byte = hexPair(name, 8 + 2 * i);
        if (!byte)
            known = false;
        else
            serial[i] = *byte;
    }
    // A bad pair partway leaves serial partly filled, but it is copied only while known still
    // holds.
    if (known) {
        setName(desc, name);
        std::memcpy(desc.serialNumber + 3, serial, 3);
    } else {
        setName(desc, "Undef.");
    }
    return desc;
}

bool sameIdentity(const CnxDeviceDesc& a, const CnxDeviceDesc& b) {
    return std::memcmp(a.vendorId, b.vendorId, 4) == 0 && std::memcmp(a.productId, b.productId, 4) == 0 &&
           std::memcmp(a.serialNumber, b.serialNumber, 6) == 0;
}

bool sameId(const CnxDeviceDesc& a, const CnxDeviceDesc& b) { return std::memcmp(a.id, b.id, 6) == 0; }

}  // namespace halvo
