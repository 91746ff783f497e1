#include "streamfactory/ZipTranscoder.h"

#include <stdexcept>

#include "platform/VormFileStore/CopyStream.h"
#include "platform/VormFileStore/ZipContent.h"

namespace Vorm::Fs {

int64_t ZipTranscoder::Encode(std::istream&, std::ostream&) {
    throw std::runtime_error("Zip Encoding not supported.");
}

int64_t ZipTranscoder::Decode(std::istream& input, std::ostream& output) {
    const auto files = ZipContent::GetFileStreams(input);
    if (files.empty()) throw std::runtime_error("Failed to extract file data");
    const int64_t n = CopyStream(*files.begin()->second, output, 8192);
    output.flush();
    if (!output) throw std::runtime_error("Write failed on the output stream");
    return n;
}

}  // namespace Vorm::Fs
