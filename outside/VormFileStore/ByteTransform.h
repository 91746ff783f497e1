#pragma once
// One direction of an encoding (a cipher, deflate, inflate) as a push transform: bytes go in,
// transformed bytes are appended to `out`. The filter streams drive it.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Vorm::Fs {

// An allocator whose resize() leaves new bytes uninitialised: room that a transform is about to
// write is not cleared first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    UninitialisedAllocator() noexcept = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// What a transform appends to: kept by its owner and reused, so it stops growing after the
// first chunks.
using ByteOutput = std::vector<char, UninitialisedAllocator<char>>;

class ByteTransform {
public:
    virtual ~ByteTransform() = default;
    // Appends what the input gives so far; may keep some bytes back until more arrive.
    virtual void update(const char* data, size_t size, ByteOutput& out) = 0;
    // End of input: appends the rest. Throws when the input was incomplete or corrupt.
    virtual void finish(ByteOutput& out) = 0;

    // The same, appending to a string.
    void update(const char* data, size_t size, std::string& out) {
        ByteOutput bytes;
        update(data, size, bytes);
        out.append(bytes.data(), bytes.size());
    }
    void finish(std::string& out) {
        ByteOutput bytes;
        finish(bytes);
        out.append(bytes.data(), bytes.size());
    }
};

using ByteTransformPtr = std::unique_ptr<ByteTransform>;

}  // namespace Vorm::Fs
