#pragma once
// UTF-16LE to UTF-8, for registry files with a byte-order mark and for hex(1), hex(2), hex(7).
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorm::registry {

// Decodes size bytes of UTF-16LE (an odd last byte is ignored); unpaired surrogates become
// U+FFFD. NUL characters are kept.
std::string utf16leToUtf8(const uint8_t* data, size_t size);

}  // namespace vorm::registry
