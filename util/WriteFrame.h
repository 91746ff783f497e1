#pragma once
// Sending one ExtensionFrame on a channel.
#include <cstdint>

#include "util/CComm.h"

namespace VormUtil {

// Writes the 4-byte count and the size payload bytes. A frame of up to 64 KiB (what a pipe holds)
// is copied into one buffer and sent with one writeAll, so that the reader wakes once for it. A
// larger payload wakes the reader several times anyway: the count goes first and the payload is
// written from where it lies, without the copy, whose fresh pages would cost more than the write
// saves.
void writeFrame(CComm& channel, const void* data, uint32_t size);

}  // namespace VormUtil
