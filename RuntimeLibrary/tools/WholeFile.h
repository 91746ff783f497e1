#pragma once
// A file written whole or not at all, as a stream: the bytes go to a temporary file beside it
// (".<name>.XXXXXX", removed when a SIGINT, SIGTERM or SIGHUP ends the process meanwhile), which
// close() syncs and renames over the file, and then syncs the folder when it can be opened. The
// file keeps the mode it had; a new one gets 0666 less the umask. Until close() has succeeded the
// file is as it was: abort(), a failure or the stream's end removes the temporary file. A link is
// followed (the file it names is replaced); an existing file that is no regular one (a device, a
// pipe) is written to as it is, as the bytes come.
// Every failure throws std::runtime_error "cannot write <path>: <reason>", from the write that
// met it (the stream's exception mask holds badbit).
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "outside/VormFileStore/CloseableOutputStream.h"

namespace vormtools {

class WholeFileStream : public Vorm::Fs::CloseableOutputStream {
public:
    explicit WholeFileStream(const std::string& path);
    ~WholeFileStream() override;
    WholeFileStream(const WholeFileStream&) = delete;
    WholeFileStream& operator=(const WholeFileStream&) = delete;

    void close() override;
    void abort() noexcept override;

private:
    class Buffer;
    class Target;
    std::unique_ptr<Target> target_;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace vormtools
