#pragma once
// Decoding takes the first file (in FileDetails order) out of a ZIP archive; encoding is refused.
#include "outside/VormFileStore/StreamTypes.h"
#include "outside/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class ZipTranscoder : public Transcoder {
public:
    ZipTranscoder() = default;
    int64_t Encode(std::istream& input, std::ostream& output) override;
    int64_t Decode(std::istream& input, std::ostream& output) override;

    // The first file of the archive, unpacked into a temporary file; "Failed to extract file
    // data" when the archive has none.
    static InputStreamPtr FirstFile(std::istream& input);
};

}  // namespace Vorm::Fs
