/*
 * Joins two bytes, low one first, into a code unit whatever the machine's byte order; appendUtf16
 * pairs the surrogates.
 */
#include "platform/registry/Utf16.h"

#include "platform/text/Utf8.h"

namespace vorm::registry {

std::string utf16leToUtf8(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve(size / 2);
    vorm::text::appendUtf16(out, size / 2,
                            [data](size_t i) -> char32_t { return data[2 * i] | (data[2 * i + 1] << 8); });
    return out;
}

}  // namespace vorm::registry
