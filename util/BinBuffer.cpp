/*
 * Keeps bytes in one fixed heap block and moves two pointers through it; a write that would not
 * fit empties the buffer before it throws.
 */
#include "util/BinBuffer.h"

#include <stdexcept>

namespace VormUtil {

BinBuffer::BinBuffer(uint32_t capacity)
    : capacity_(capacity), storage_(new uint8_t[capacity]), write_(storage_.get()), read_(storage_.get()) {}

BinBuffer::~BinBuffer() = default;

void BinBuffer::reset() { write_ = read_ = storage_.get(); }

uint32_t BinBuffer::freeSpace() const { return capacity_ - static_cast<uint32_t>(write_ - storage_.get()); }

void BinBuffer::putByte(uint8_t byte) {
    if (freeSpace() < 1) {
        reset();
        throw std::overflow_error("Buffer Full");
    }
    *write_++ = byte;
}

uint8_t* BinBuffer::advanceWrite(int32_t count) {
    // With capacity 8 and 5 bytes written, 3 is accepted and fills the buffer; 4 or -1 resets it.
    if (count < 0 || static_cast<uint32_t>(count) > freeSpace()) {
        reset();
        throw std::overflow_error("Buffer Full");
    }
    write_ += count;
    return write_;
}

}  // namespace VormUtil
