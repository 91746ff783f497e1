#pragma once
// One direction of an encoding (a cipher, deflate, inflate) as a push transform: bytes go in,
// transformed bytes are appended to `out`. The filter streams drive it.
#include <cstddef>
#include <memory>
#include <string>

namespace Vorm::Fs {

class ByteTransform {
public:
    virtual ~ByteTransform() = default;
    // Appends what the input gives so far; may keep some bytes back until more arrive.
    virtual void update(const char* data, size_t size, std::string& out) = 0;
    // End of input: appends the rest. Throws when the input was incomplete or corrupt.
    virtual void finish(std::string& out) = 0;
};

using ByteTransformPtr = std::unique_ptr<ByteTransform>;

}  // namespace Vorm::Fs
