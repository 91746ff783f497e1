#pragma once
// Fixed-capacity byte buffer with a read and a write position.
#include <cstdint>
#include <memory>

namespace VormUtil {

class BinBuffer {
public:
    explicit BinBuffer(uint32_t capacity);
    virtual ~BinBuffer();

    BinBuffer(const BinBuffer&) = delete;
    BinBuffer& operator=(const BinBuffer&) = delete;

    // Both positions back to the start.
    void reset();
    // Capacity minus the bytes written since the start.
    uint32_t freeSpace() const;
    // Stores one byte; throws std::overflow_error "Buffer Full" (after a reset) when full.
    void putByte(uint8_t byte);
    uint8_t* writePtr() { return write_; }
    uint8_t* readPtr() { return read_; }
    // Moves the write position over count bytes the caller has placed there. A count that is
    // negative or above the free space resets and throws std::overflow_error "Buffer Full".
    uint8_t* advanceWrite(int32_t count);

    uint32_t capacity() const { return capacity_; }

private:
    uint32_t capacity_;
    std::unique_ptr<uint8_t[]> storage_;
    uint8_t* write_;
    uint8_t* read_;
};

}  // namespace VormUtil
