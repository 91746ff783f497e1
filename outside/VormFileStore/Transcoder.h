#pragma once
// Converts a whole input stream into an output stream in one call.
#include <cstdint>
#include <istream>
#include <ostream>

namespace Vorm::Fs {

class Transcoder {
public:
    virtual ~Transcoder() = default;
    // Both return the number of bytes written to the output. The streams are not owned.
    virtual int64_t Encode(std::istream& input, std::ostream& output) = 0;
    virtual int64_t Decode(std::istream& input, std::ostream& output) = 0;
};

}  // namespace Vorm::Fs
