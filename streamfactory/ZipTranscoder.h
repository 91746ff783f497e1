#pragma once
// Decoding takes the first file (in FileDetails order) out of a ZIP archive; encoding is refused.
#include "platform/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class ZipTranscoder : public Transcoder {
public:
    ZipTranscoder() = default;
    int64_t Encode(std::istream& input, std::ostream& output) override;
    int64_t Decode(std::istream& input, std::ostream& output) override;
};

}  // namespace Vorm::Fs
