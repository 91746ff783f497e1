#pragma once
// Numbers and bytes as the server's lines carry them: 32-bit words little-endian in the payloads,
// payloads as hexadecimal digits, handles and codes as lower-case hexadecimal without zeros.
#include <cstdint>
#include <cstdio>
#include <string>

#include "simulators/ZorvEmbServer/Scenario.h"
#include "platform/text/Hex.h"

namespace zorvemb {

inline void put32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// 0 past the end.
inline uint32_t get32(const Bytes& in, std::size_t at) {
    if (at + 4 > in.size()) return 0;
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

inline std::string hexOf(const Bytes& bytes) { return vorm::text::hexText(bytes); }

inline std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace zorvemb
