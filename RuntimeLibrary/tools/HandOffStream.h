#pragma once
// An output stream that hands what is written to a thread of its own, which writes it into the
// target a block at a time: the writer's work and the target's (a cipher, a file) run side by
// side. Memory is bounded: a few blocks wait at most, and a write waits for the thread meanwhile.
// A failure of the target is thrown by the next write or by close(), with the target's message
// (the exception mask holds badbit); close() writes what is left, then closes the target; abort()
// and a failure abort it. Releasing the stream without close() or abort() closes it, and a
// failure there discards the output.
#include <memory>
#include <ostream>

#include "outside/VormFileStore/CloseableOutputStream.h"

namespace vormtools {

class HandOffStream : public Vorm::Fs::CloseableOutputStream {
public:
    explicit HandOffStream(std::shared_ptr<std::ostream> target);
    ~HandOffStream() override;
    HandOffStream(const HandOffStream&) = delete;
    HandOffStream& operator=(const HandOffStream&) = delete;

    void close() override;
    void abort() noexcept override;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace vormtools
