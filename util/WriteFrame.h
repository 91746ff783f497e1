#pragma once
// Sending one ExtensionFrame on a channel.
#include <cstdint>

#include "util/CComm.h"

namespace VormUtil {

// Writes the 4-byte count and the size payload bytes with one writeAll, so that the reader gets
// the frame in one piece. Channel errors propagate as writeAll throws them.
void writeFrame(CComm& channel, const void* data, uint32_t size);

}  // namespace VormUtil
