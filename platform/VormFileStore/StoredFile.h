#pragma once
// Files of a cache folder on disk. New content is written into a private temporary file beside
// the target (mode 0600) and renamed over it when complete, so readers see the old file or the
// whole new one, never a part.
#include <filesystem>
#include <string>

#include "platform/VormFileStore/CloseableOutputStream.h"
#include "platform/VormFileStore/FdStreamBuf.h"
#include "platform/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class StoredFileOutputStream : public CloseableOutputStream {
public:
    explicit StoredFileOutputStream(std::filesystem::path target);
    // Without close(): commits when nothing failed, else discards.
    ~StoredFileOutputStream() override;
    void close() override;           // commits; throws (and discards) on failure
    void abort() noexcept override;  // discards

private:
    void discard() noexcept;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    FileDescriptorPtr fd_;
    FdWriteBuf buf_;
    bool done_ = false;
};

// Opens a stored file for reading; throws std::runtime_error "File not found: " + what when it
// does not exist.
InputStreamPtr OpenStoredFile(const std::filesystem::path& path, const std::string& what);

// Replaces path with content, atomically.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content);

// Makes the temporary file beside target; returns its descriptor and fills temporary.
FileDescriptorPtr CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary);

}  // namespace Vorm::Fs
