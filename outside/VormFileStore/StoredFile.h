#pragma once
// Files of a cache folder on disk. New content is written into a private temporary file beside
// the target (mode 0600) and renamed over it when complete, so readers see the old file or the
// whole new one, never a part. A commit is durable (file and folder fsynced, StoredCommit.h).
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FdStreamBuf.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class StoredFileOutputStream : public CloseableOutputStream {
public:
    // metaTarget: where metadata given to stageMetaData goes.
    StoredFileOutputStream(std::filesystem::path target, std::filesystem::path metaTarget);
    // Without close(): commits when nothing failed, else discards.
    ~StoredFileOutputStream() override;
    void close() override;           // commits; throws (and discards) on failure
    void abort() noexcept override;  // discards

    // Any thread: metadata to commit together with the content, as one change. False when the
    // stream is already closed or aborted (nothing staged).
    bool stageMetaData(std::string text);

private:
    void discard() noexcept;
    void commit();
    std::filesystem::path target_;
    std::filesystem::path metaTarget_;
    std::filesystem::path temporary_;
    FileDescriptorPtr fd_;
    FdWriteBuf buf_;
    std::mutex stageLock_;
    std::optional<std::string> stagedMeta_;
    bool done_ = false;  // under stageLock_ once other threads may stage
};

// Opens a stored file for reading; throws std::runtime_error "File not found: " + what when it
// does not exist. With opened, fills it with the status of the file opened.
InputStreamPtr OpenStoredFile(const std::filesystem::path& path, const std::string& what,
                              struct stat* opened = nullptr);

// Replaces path with content, atomically.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content);

// Makes the temporary file beside target, held under an exclusive flock while its descriptor is
// open (StoredCommit.h); returns its descriptor and fills temporary.
FileDescriptorPtr CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary);

}  // namespace Vorm::Fs
