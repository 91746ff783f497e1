#pragma once
// The scan of a JSON string's plain run for the library's reader, a block of bytes at a time:
// where the run ends, at a quote, a backslash or a control character.
#include <cstddef>

namespace OTX::reading {

// The first byte at or after p that is '"', '\\' or below 0x20. The text must end in a 0 byte:
// the scan reads whole aligned blocks, from the one that holds p to the one that holds the byte
// found, bytes outside the text among them.
const char* plainRunEnd(const char* p);

namespace detail {
// The forms plainRunEnd chooses from: blocks of 16 bytes, or of 32 where the processor has them.
const char* plainRunEnd16(const char* p);
const char* plainRunEnd32(const char* p);
bool has32ByteBlocks();
}  // namespace detail

}  // namespace OTX::reading
