#include "platform/registry/Utf16.h"

#include "platform/text/Utf8.h"

namespace vorm::registry {

using vorm::text::appendUtf8;

std::string utf16leToUtf8(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve(size / 2);
    const size_t units = size / 2;
    const auto unit = [data](size_t i) -> uint32_t { return data[2 * i] | (data[2 * i + 1] << 8); };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

}  // namespace vorm::registry
