/*
 * Makes a value printable on one log line by escaping and shortening it.
 */
#include "KydExtension/LogSafe.h"

#include <cstdio>

namespace kyd {

std::string LogSafe(const std::string& value) {
    constexpr std::size_t Cap = 256;
    std::string out;
    for (std::size_t i = 0; i < value.size() && i < Cap; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // The backslash is escaped too, so a literal "\x0A" in the value cannot pass for an
        // escaped line feed.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (value.size() > Cap) out += "...(" + std::to_string(value.size()) + " bytes)";
    return out;
}

}  // namespace kyd
