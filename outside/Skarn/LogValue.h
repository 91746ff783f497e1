#pragma once
// Values from outside (request parameters, file names) in log lines: at most cap bytes, cut at a
// UTF-8 character boundary and followed by "...(n bytes)" naming the full length. The line
// writer already turns control characters into \xNN, so one value never forges a line.
#include <cstddef>
#include <string>
#include <string_view>

namespace Vorm {

inline constexpr std::size_t LogValueCap = 256;

inline std::string logValue(std::string_view text, std::size_t cap = LogValueCap) {
    if (text.size() <= cap) return std::string(text);
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace Vorm
