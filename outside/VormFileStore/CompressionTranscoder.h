#pragma once
// Compresses (Encode) or decompresses (Decode) a whole stream as gzip.
#include "outside/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class CompressionTranscoder : public Transcoder {
public:
    int64_t Encode(std::istream& input, std::ostream& output) override;
    int64_t Decode(std::istream& input, std::ostream& output) override;
};

}  // namespace Vorm::Fs
