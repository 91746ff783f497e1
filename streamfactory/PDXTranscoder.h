#pragma once
// Decoding runs the first transcoder's decoding into a temporary file and the second's from it
// (an IDEA-encrypted ZIP archive: decrypt, then take the first file); encoding is refused.
#include <memory>

#include "outside/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class PDXTranscoder : public Transcoder {
public:
    PDXTranscoder(std::shared_ptr<Transcoder> first, std::shared_ptr<Transcoder> second);
    ~PDXTranscoder() override;
    int64_t Encode(std::istream& input, std::ostream& output) override;
    // Returns the count of the second step.
    int64_t Decode(std::istream& input, std::ostream& output) override;

private:
    std::shared_ptr<Transcoder> first_;
    std::shared_ptr<Transcoder> second_;
};

}  // namespace Vorm::Fs
