#pragma once
// A stream factory builds the streams that encode and decode the stored formats.
#include <memory>
#include <string>

#include "outside/VormFileStore/StreamTypes.h"
#include "outside/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class StreamFactory {
public:
    // Reading the result yields the source encoded.
    virtual InputStreamPtr CreateInputEncoder(InputStreamPtr source, const std::string& format) = 0;
    // Reading the result yields the encoded source decoded.
    virtual InputStreamPtr CreateInputDecoder(InputStreamPtr source, const std::string& format) = 0;
    // Bytes written into the result reach the target encoded.
    virtual OutputStreamPtr CreateOutputEncoder(OutputStreamPtr target, const std::string& format) = 0;
    // Encoded bytes written into the result reach the target decoded.
    virtual OutputStreamPtr CreateOutputDecoder(OutputStreamPtr target, const std::string& format) = 0;
    virtual std::shared_ptr<Transcoder> CreateTranscoder(const std::string& format) = 0;
    virtual ~StreamFactory() = default;
};

}  // namespace Vorm::Fs
