#pragma once
// A fixed-capacity byte area that the binary streams write into and read from. It neither owns,
// allocates nor grows its memory. Any failed check sets both positions back to the start and
// throws std::overflow_error: "Buffer Full (CheckIn)" on writing, "Buffer Not Enough  Or Empty
// (CheckOut)" on reading. Put/Get copy in host order; the streams convert.
#include <cstdint>
#include <cstring>

class Buffer {
public:
    Buffer(uint8_t* base, uint32_t capacity) : base_(base), capacity_(capacity) {}

    // Returns the free space.
    uint32_t CheckIn(uint32_t count) {
        if (count > FreeSpace()) FailIn();
        return FreeSpace();
    }
    // Returns the unread amount.
    uint32_t CheckOut(uint32_t count) {
        if (count > Available()) FailOut();
        return Available();
    }
    void Reset() { write_ = read_ = 0; }
    uint32_t FreeSpace() const { return capacity_ - write_; }
    uint32_t Available() const { return write_ - read_; }
    uint32_t Capacity() const { return capacity_; }
    const uint8_t* Data() const { return base_; }
    uint32_t Size() const { return write_; }

    // Throws the CheckIn error after a reset.
    [[noreturn]] void FailIn();
    // Throws the CheckOut error after a reset.
    [[noreturn]] void FailOut();

    void PutU8(uint8_t v) { PutBytes(&v, 1); }
    void PutU16(uint16_t v) { PutBytes(&v, 2); }
    void PutU32(uint32_t v) { PutBytes(&v, 4); }
    void PutU64(uint64_t v) { PutBytes(&v, 8); }
    void PutBytes(const void* data, uint32_t count) {
        CheckIn(count);
        if (count) std::memcpy(base_ + write_, data, count);
        write_ += count;
    }
    void SkipIn(uint32_t count);

    uint8_t GetU8() { return Get<uint8_t>(); }
    uint16_t GetU16() { return Get<uint16_t>(); }
    uint32_t GetU32() { return Get<uint32_t>(); }
    uint64_t GetU64() { return Get<uint64_t>(); }
    void GetBytes(void* destination, uint32_t count) {
        CheckOut(count);
        if (count) std::memcpy(destination, base_ + read_, count);
        read_ += count;
    }
    void SkipOut(uint32_t count);

private:
    template <class T>
    T Get() {
        T v;
        GetBytes(&v, sizeof v);
        return v;
    }
    uint8_t* base_;
    uint32_t capacity_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
};
