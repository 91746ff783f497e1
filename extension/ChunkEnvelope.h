#pragma once
// ChunkEnvelope {"id", "part", "totalParts", "data"}: one piece of a message's JSON text, sent in
// its own ExtensionFrame.
#include <cstddef>
#include <cstdint>

#include "util/FrameFormat.h"

namespace vormextension {

// Largest piece of message text in one envelope, in bytes.
inline constexpr int32_t MaxChunkSize = 524288;

using VormUtil::FrameBufferCapacity;

// Limits of reassembly: messages being joined at once, and the bytes they may hold together.
inline constexpr std::size_t MaxPendingMessages = 64;
inline constexpr std::size_t MaxPendingBytes = std::size_t{256} << 20;
// Room reserved for a message at its first part; beyond it the room grows with its data, to all
// that it announced once the data is a fair part of that.
inline constexpr std::size_t MaxInitialReserve = std::size_t{4} << 20;
// Largest buffer of a joined message kept for the next message on the link.
inline constexpr std::size_t MaxSpareBuffer = std::size_t{16} << 20;

}  // namespace vormextension
