/*
 * Pumps an input stream to its end in chunks, either unchanged or through a transform. Both copy
 * functions share readAll and writeAll, which turn stream failures into exceptions; output written
 * before a failure stays written, and the output is neither flushed nor closed.
 */
#include "outside/VormFileStore/CopyStream.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Vorm::Fs {
namespace {

// Calls sink(data, n) for every piece of the input; throws when the input fails.
template <class Sink>
void readAll(std::istream& input, size_t bufferSize, Sink&& sink) {
    std::vector<char> buf(bufferSize ? bufferSize : 8192);
    while (true) {
        input.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<size_t>(input.gcount());
        if (n) sink(buf.data(), n);
        // A short read means end or failure. Input that exactly fills the last buffer takes one
        // more read, which yields 0 bytes and sets eof.
        if (n < buf.size()) {
            if (input.bad() || !input.eof()) throw std::runtime_error("Read failed on the input stream");
            return;
        }
    }
}

void writeAll(std::ostream& output, const char* data, size_t size) {
    output.write(data, static_cast<std::streamsize>(size));
    if (!output) throw std::runtime_error("Write failed on the output stream");
}

}  // namespace

int64_t CopyStream(std::istream& input, std::ostream& output, size_t bufferSize) {
    int64_t total = 0;
    readAll(input, bufferSize, [&](const char* data, size_t n) {
        writeAll(output, data, n);
        total += static_cast<int64_t>(n);
    });
    return total;
}

int64_t CopyTransformed(std::istream& input, std::ostream& output, ByteTransform& transform) {
    int64_t total = 0;
    ByteOutput out;
    const auto flushOut = [&] {
        writeAll(output, out.data(), out.size());
        total += static_cast<int64_t>(out.size());
        // Keeps the capacity, so later chunks reuse the memory.
        out.clear();
    };
    readAll(input, 64 * 1024, [&](const char* data, size_t n) {
        transform.update(data, n, out);
        flushOut();
    });
    // Reached only after the input ended without error, so a failed read never produces a regular
    // ending.
    transform.finish(out);
    flushOut();
    return total;
}

}  // namespace Vorm::Fs
