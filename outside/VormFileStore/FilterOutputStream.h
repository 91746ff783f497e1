#pragma once
// An output stream that writes into its target through a ByteTransform. Write failures are thrown
// to the writer with their own text (badbit is in the exception mask). close() finishes the
// transform, writes the rest and closes the target; any failure aborts the target, so an
// incomplete result is never committed.
#include <streambuf>
#include <string>
#include <vector>

#include "outside/VormFileStore/ByteTransform.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class FilterOutputBuf : public std::streambuf {
public:
    FilterOutputBuf(OutputStreamPtr target, ByteTransformPtr transform);

    void finish();          // completes the transform; throws on failure (target aborted)
    void abort() noexcept;  // drops pending bytes and aborts the target
    bool open() const { return state_ == State::Open; }
    std::ostream& target() { return *target_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    enum class State { Open, Finished, Failed };
    void push(const char* data, size_t size);  // through the transform into the target, a buffer at a time
    void drain();
    void writeOut();
    template <class Fn>
    void guarded(Fn&& fn);

    OutputStreamPtr target_;
    ByteTransformPtr transform_;
    std::vector<char> buffer_;
    ByteOutput out_;
    State state_ = State::Open;
};

class FilterOutputStream : public CloseableOutputStream {
public:
    FilterOutputStream(OutputStreamPtr target, ByteTransformPtr transform);
    ~FilterOutputStream() override;
    void close() override;
    void abort() noexcept override;

private:
    FilterOutputBuf buf_;
};

}  // namespace Vorm::Fs
