#pragma once
// ExtensionFrame: a 4-byte little-endian payload byte count n, then n payload bytes (UTF-8 JSON).
// Frames follow one another with nothing between them.
#include <cstdint>

namespace VormUtil {

// Capacity of every frame reader; a reader accepts payloads of 0 to capacity - 1 bytes.
inline constexpr uint32_t FrameBufferCapacity = 1048576;

inline constexpr uint32_t FrameHeaderSize = 4;

inline void encodeFrameLength(uint32_t n, uint8_t out[FrameHeaderSize]) {
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 24);
}

inline uint32_t decodeFrameLength(const uint8_t in[FrameHeaderSize]) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace VormUtil
