/*
 * Runs a whole stream through a gzip transform with CopyTransformed and returns the output size.
 */
#include "outside/VormFileStore/CompressionTranscoder.h"

#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/GzipTransform.h"

namespace Vorm::Fs {

int64_t CompressionTranscoder::Encode(std::istream& input, std::ostream& output) {
    // The temporary transform lives until the copy has returned.
    return CopyTransformed(input, output, *MakeDeflateTransform());
}

int64_t CompressionTranscoder::Decode(std::istream& input, std::ostream& output) {
    return CopyTransformed(input, output, *MakeInflateTransform());
}

}  // namespace Vorm::Fs
