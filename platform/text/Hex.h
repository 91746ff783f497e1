#pragma once
// Bytes as hexadecimal text and back: two digits a byte, no separators.
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorm::text {

// Upper-case digits, or lower-case ones when asked.
inline std::string hexText(std::span<const uint8_t> bytes, bool lowerCase = false) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Digits of either case, in pairs; nothing when their count is odd or another character is among
// them.
inline std::optional<std::vector<uint8_t>> hexBytes(std::string_view digits) {
    if (digits.size() % 2) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        uint8_t byte = 0;
        const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        if (error != std::errc() || end != digits.data() + i + 2) return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

}  // namespace vorm::text
