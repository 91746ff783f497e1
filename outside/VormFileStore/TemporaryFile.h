#pragma once
// Temporary files for decoded data (decrypted flashware, unpacked archives). Each is made with
// mkostemp (mode 0600, close-on-exec) in a private folder (0700, owned by the user) under the temp
// folder and unlinked at once: the data lives only as long as the descriptor, which closes when
// the last reference to the TemporaryFile goes, on error paths as well as on success, and nothing
// is left behind even when the process dies.
#include <filesystem>
#include <memory>
#include <sys/types.h>

#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FdStreamBuf.h"

namespace Vorm::Fs {

class TemporaryFile {
public:
    TemporaryFile();
    const FileDescriptorPtr& descriptor() const { return fd_; }
    // The private folder the files are made in.
    static std::filesystem::path folder();

private:
    FileDescriptorPtr fd_;
};

using TemporaryFilePtr = std::shared_ptr<TemporaryFile>;

// A new temporary file as an output stream; write errors throw.
class TemporaryOutputStream : public CloseableOutputStream {
public:
    TemporaryOutputStream();
    ~TemporaryOutputStream() override;
    const TemporaryFilePtr& file() const { return file_; }
    void close() override;           // writes what is buffered; throws on failure
    void abort() noexcept override;  // nothing more is written

private:
    TemporaryFilePtr file_;
    FdWriteBuf buf_;
    bool done_ = false;
};

// Reads a temporary file from its start (or a slice of it); several may read one file at once.
class TemporaryInputStream : public std::istream {
public:
    explicit TemporaryInputStream(TemporaryFilePtr file);
    TemporaryInputStream(TemporaryFilePtr file, off_t offset, off_t length);

    // The file and the part of it not read yet, for a reader that uses the file directly; the
    // stream is left at its end.
    struct Rest {
        TemporaryFilePtr file;
        off_t offset;
        off_t length;
    };
    Rest takeRest();

private:
    TemporaryFilePtr file_;
    FdReadBuf buf_;
};

}  // namespace Vorm::Fs
