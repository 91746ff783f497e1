/*
 * Pulls bytes from the source on demand: each refill reads a chunk, passes it through the
 * transform and exposes the result as the get area, until the source ends and the transform is
 * finished.
 */
#include "outside/VormFileStore/FilterInputStream.h"

#include <stdexcept>

namespace Vorm::Fs {

namespace {
constexpr size_t ReadChunk = 64 * 1024;
}

FilterInputBuf::FilterInputBuf(InputStreamPtr source, ByteTransformPtr transform)
    : source_(std::move(source)), transform_(std::move(transform)), in_(ReadChunk) {
    if (!source_) throw std::invalid_argument("No source stream");
}

FilterInputBuf::int_type FilterInputBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    out_.clear();
    // A transform may take a whole chunk and give nothing yet; stopping then would look like end
    // of file.
    while (out_.empty() && !finished_) {
        source_->read(in_.data(), static_cast<std::streamsize>(in_.size()));
        const auto n = static_cast<size_t>(source_->gcount());
        if (n > 0) transform_->update(in_.data(), n, out_);
        if (n < in_.size()) {
            if (source_->bad() || !source_->eof()) throw std::runtime_error("Read failed on the source stream");
            transform_->finish(out_);
            finished_ = true;
        }
    }
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    if (out_.empty()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

FilterInputStream::FilterInputStream(InputStreamPtr source, ByteTransformPtr transform)
    : std::istream(nullptr), buf_(std::move(source), std::move(transform)) {
    // Attaching the buffer clears the badbit left by the null one, which exceptions() would
    // otherwise throw on.
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

}  // namespace Vorm::Fs
