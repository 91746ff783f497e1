/*
 * Builds the strings used in trace lines; pointerText relies on format, while clientText copies
 * character by character.
 */
#include "pduapi/Format.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace zorvpdu {

std::string format(const char* pattern, ...) {
    // Most texts fit the stack buffer: one formatting pass; longer ones are formatted again.
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // A va_list cannot be reused once vsnprintf has walked it, so the first pass uses a copy and
    // args stays fresh for the second.
    va_copy(copy, args);
    const int size = std::vsnprintf(buffer, sizeof buffer, pattern, copy);
    va_end(copy);
    std::string text;
    if (size > 0 && static_cast<std::size_t>(size) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(size));
    } else if (size > 0) {
        // One extra character holds the terminator: for size 300 the string grows to 301, then is
        // cut back to 300. An error or empty result leaves the text empty.
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), pattern, args);
        text.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    return text;
}

std::string clientText(const char* text) {
    if (!text) return "NULL";
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            out += "\\n";
        } else if (*c == '\r') {
            out += "\\r";
        } else {
            out += *c;
        }
    }
    return out;
}

std::string pointerText(const void* pointer) {
    return format("0x%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
}

}  // namespace zorvpdu
