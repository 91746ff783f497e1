#pragma once
// UTF-8 output of Unicode code points and of UTF-16 texts; shared by the registry and XML readers.
#include <cstddef>
#include <string>

namespace vorm::text {

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends count UTF-16 code units, unit(i) giving the i-th, as UTF-8: a high surrogate followed
// by a low one is one code point, any other surrogate becomes U+FFFD. NUL units are kept.
template <class Unit>
void appendUtf16(std::string& out, std::size_t count, Unit unit) {
    const auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = unit(i);
        if (isHigh(u) && i + 1 < count) {
            const char32_t low = unit(i + 1);
            if (isLow(low)) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (isHigh(u) || isLow(u)) ? char32_t(0xFFFD) : u);
    }
}

}  // namespace vorm::text
