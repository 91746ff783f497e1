/*
 * Extracts the first file of a ZIP archive, as a stream or copied whole to an output.
 */
#include "streamfactory/ZipTranscoder.h"

#include <stdexcept>

#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/ZipContent.h"

namespace Vorm::Fs {

int64_t ZipTranscoder::Encode(std::istream&, std::ostream&) { throw std::runtime_error("Zip Encoding not supported."); }

InputStreamPtr ZipTranscoder::FirstFile(std::istream& input) {
    InputStreamPtr first = ZipContent::GetFirstFileStream(input);
    if (!first) throw std::runtime_error("Failed to extract file data");
    return first;
}

int64_t ZipTranscoder::Decode(std::istream& input, std::ostream& output) {
    const int64_t n = CopyStream(*FirstFile(input), output, 8192);
    // Flushing first lets a buffered write error reach the stream state, so the check below throws
    // instead of returning a count.
    output.flush();
    if (!output) throw std::runtime_error("Write failed on the output stream");
    return n;
}

}  // namespace Vorm::Fs
