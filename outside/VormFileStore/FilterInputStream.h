#pragma once
// An input stream that reads its source through a ByteTransform. Failures of the source or of the
// transform (corrupt or truncated data) are thrown to the reader with their own text: the stream
// has badbit in its exception mask, so an error never looks like a short but complete stream.
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "outside/VormFileStore/ByteTransform.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class FilterInputBuf : public std::streambuf {
public:
    FilterInputBuf(InputStreamPtr source, ByteTransformPtr transform);

protected:
    int_type underflow() override;

private:
    InputStreamPtr source_;
    ByteTransformPtr transform_;
    std::vector<char> in_;
    ByteOutput out_;
    bool finished_ = false;
};

class FilterInputStream : public std::istream {
public:
    FilterInputStream(InputStreamPtr source, ByteTransformPtr transform);

private:
    FilterInputBuf buf_;
};

}  // namespace Vorm::Fs
