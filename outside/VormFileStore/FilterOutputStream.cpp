/*
 * Collects written bytes in a buffer, runs them through the transform and writes the result to the
 * target. The writing methods share the put area, out_ and state_, and do this work inside
 * guarded(): the first exception sets the state to Failed, takes away the put area and aborts the
 * target. With no put area, later writes end up in guarded() again, which refuses them. close()
 * closes the target only after finish() has succeeded.
 */
#include "outside/VormFileStore/FilterOutputStream.h"

#include <algorithm>
#include <stdexcept>

namespace Vorm::Fs {

namespace {
constexpr size_t BufferSize = 64 * 1024;
}

FilterOutputBuf::FilterOutputBuf(OutputStreamPtr target, ByteTransformPtr transform)
    : target_(std::move(target)), transform_(std::move(transform)), buffer_(BufferSize) {
    if (!target_) throw std::invalid_argument("No target stream");
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

template <class Fn>
void FilterOutputBuf::guarded(Fn&& fn) {
    if (state_ == State::Finished) throw std::runtime_error("Write to a closed output stream");
    if (state_ == State::Failed) throw std::runtime_error("The output stream failed earlier; its output is discarded");
    try {
        fn();
    } catch (...) {
        state_ = State::Failed;
        setp(nullptr, nullptr);
        AbortStream(*target_);
        throw;
    }
}

void FilterOutputBuf::writeOut() {
    if (out_.empty()) return;
    target_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
    if (!*target_) throw std::runtime_error("Write failed on the target stream");
}

void FilterOutputBuf::push(const char* data, size_t size) {
    // A large write goes through in pieces, so that out_ stays the size of the buffer.
    do {
        // With the 64 KiB buffer, a write of 100000 bytes goes through as 65536 and then 34464.
        const size_t n = std::min(size, buffer_.size());
        transform_->update(data, n, out_);
        writeOut();
        data += n;
        size -= n;
    } while (size > 0);
}

void FilterOutputBuf::drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    // setp() moves pptr() back to the start, so the count has to be taken before it.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (n) push(buffer_.data(), n);
}

FilterOutputBuf::int_type FilterOutputBuf::overflow(int_type c) {
    guarded([&] { drain(); });
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FilterOutputBuf::xsputn(const char* s, std::streamsize n) {
    // Short writes gather in the buffer; once the stream is no longer open, they fall through to
    // guarded(), which throws.
    if (n < static_cast<std::streamsize>(buffer_.size()) && state_ == State::Open) return std::streambuf::xsputn(s, n);
    guarded([&] {
        // Bytes buffered earlier must go first, or the large block would overtake them.
        drain();
        push(s, static_cast<size_t>(n));
    });
    return n;
}

int FilterOutputBuf::sync() {
    if (state_ != State::Open) return state_ == State::Finished ? 0 : -1;
    guarded([&] {
        drain();
        target_->flush();
        if (!*target_) throw std::runtime_error("Write failed on the target stream");
    });
    return 0;
}

void FilterOutputBuf::finish() {
    if (state_ == State::Finished) return;
    guarded([&] {
        drain();
        // The transform must see the last buffered bytes before it is told to end; what it gives
        // at the end still has to be written out.
        transform_->finish(out_);
        writeOut();
        target_->flush();
        if (!*target_) throw std::runtime_error("Write failed on the target stream");
    });
    state_ = State::Finished;
    setp(nullptr, nullptr);
}

void FilterOutputBuf::abort() noexcept {
    if (state_ == State::Open) state_ = State::Failed;
    setp(nullptr, nullptr);
    out_.clear();
    AbortStream(*target_);
}

FilterOutputStream::FilterOutputStream(OutputStreamPtr target, ByteTransformPtr transform)
    : buf_(std::move(target), std::move(transform)) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

FilterOutputStream::~FilterOutputStream() {
    // Completes the output when close() was not called; the target is not closed here, only
    // released with the buffer.
    if (!buf_.open()) return;
    try {
        buf_.finish();
    } catch (...) {
        // finish() has aborted the target: the incomplete output is discarded.
    }
}

void FilterOutputStream::close() {
    if (bad()) {
        buf_.abort();
        throw std::runtime_error("The output stream failed earlier; its output is discarded");
    }
    buf_.finish();
    CloseStream(buf_.target());
}

void FilterOutputStream::abort() noexcept { buf_.abort(); }

}  // namespace Vorm::Fs
