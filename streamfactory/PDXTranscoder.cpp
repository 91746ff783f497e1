/*
 * Chains two transcoders for decoding, with a temporary file between them.
 */
#include "streamfactory/PDXTranscoder.h"

#include <stdexcept>

#include "outside/VormFileStore/TemporaryFile.h"

namespace Vorm::Fs {

PDXTranscoder::PDXTranscoder(std::shared_ptr<Transcoder> first, std::shared_ptr<Transcoder> second)
    : first_(std::move(first)), second_(std::move(second)) {}

PDXTranscoder::~PDXTranscoder() {
    // Releases in reverse order of construction, as implicit member destruction would.
    second_.reset();
    first_.reset();
}

int64_t PDXTranscoder::Encode(std::istream&, std::ostream&) { throw std::runtime_error("PDX Encoding not supported."); }

int64_t PDXTranscoder::Decode(std::istream& input, std::ostream& output) {
    auto temporary = std::make_shared<TemporaryOutputStream>();
    first_->Decode(input, *temporary);
    // The first step's output is finished before the second opens the file.
    temporary->close();
    TemporaryInputStream unpacked(temporary->file());
    return second_->Decode(unpacked, output);
}

}  // namespace Vorm::Fs
