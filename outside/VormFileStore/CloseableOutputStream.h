#pragma once
// Output streams whose end matters (cipher padding, gzip trailer, committing a stored file) are
// closed explicitly: close() completes the output and throws when that fails. Releasing the
// last reference without close() completes it as well, but a failure there can only discard the
// output (the stream it writes into is aborted), never be reported.
#include <ostream>

namespace Vorm::Fs {

class CloseableOutputStream : public std::ostream {
public:
    // Completes this stream and, in a chain of wrappers, the streams it writes into.
    virtual void close() = 0;
    // Discards the output: nothing more is written and a stored file is not committed.
    virtual void abort() noexcept = 0;

protected:
    CloseableOutputStream() : std::ostream(nullptr) {}
};

// close() for a closeable stream; otherwise flush. Throws std::runtime_error when the stream
// has failed.
void CloseStream(std::ostream& stream);
// abort() for a closeable stream; otherwise marks the stream bad.
void AbortStream(std::ostream& stream) noexcept;

}  // namespace Vorm::Fs
