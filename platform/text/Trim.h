#pragma once
// Text without the blanks, tabs and line ends at its two ends.
#include <string>
#include <string_view>

namespace vorm::text {

inline std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string();
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace vorm::text
