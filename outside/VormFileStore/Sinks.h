#pragma once
// Streams over a shared stream buffer (an in-memory buffer written by one and read by another).
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

namespace Vorm::Fs {

// An output stream over the buffer.
class VormOutputSink : public std::ostream {
public:
    explicit VormOutputSink(std::shared_ptr<std::streambuf> buffer)
        : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}

private:
    std::shared_ptr<std::streambuf> buffer_;
};

// An input stream over the buffer, reading from the buffer's read position.
class VormInputSink : public std::istream {
public:
    explicit VormInputSink(std::shared_ptr<std::streambuf> buffer)
        : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

private:
    std::shared_ptr<std::streambuf> buffer_;
};

}  // namespace Vorm::Fs
