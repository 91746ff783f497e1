/*
 * Reads a frame in two steps, header then payload, so that the announced length is checked before
 * payload is stored.
 */
#include "util/CCommBufBinIn.h"

#include <stdexcept>

#include "util/FrameFormat.h"

namespace VormUtil {

CCommBufBinIn::CCommBufBinIn(std::shared_ptr<CComm> channel, uint32_t capacity)
    : BinBuffer(capacity), channel_(std::move(channel)) {}

CCommBufBinIn::~CCommBufBinIn() { channel_.reset(); }

void CCommBufBinIn::readBytes(uint32_t length, void* buffer) { channel_->readAll(length, buffer); }

void CCommBufBinIn::readFrame() {
    uint8_t header[FrameHeaderSize] = {};
    readBytes(FrameHeaderSize, header);
    const uint32_t n = decodeFrameLength(header);
    reset();
    // After the reset the whole capacity is free, so a capacity of 64 admits payloads up to 63
    // bytes.
    if (n >= freeSpace()) throw std::runtime_error("Invalid length");
    readBytes(n, writePtr());
    advanceWrite(static_cast<int32_t>(n));
}

}  // namespace VormUtil
