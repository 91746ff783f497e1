/*
 * Stores cache files by filling a temporary file in the target's folder and renaming it into
 * place, and opens stored files for reading. Both writers, the output stream and
 * WriteFileAtomically, take a locked temporary from CreateTemporaryBeside, write through
 * FdWriteBuf, fsync, then hand over to StoredCommit. Their descriptor stays open until the commit
 * has returned, because recovery unlinks a temporary file that nobody locks. On failure the writer
 * removes its own temporary.
 */
#include "outside/VormFileStore/StoredFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "outside/VormFileStore/StoredCommit.h"

namespace Vorm::Fs {
namespace {

std::system_error systemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void syncFile(int fd, const std::filesystem::path& target) {
    if (fsync(fd) != 0) throw systemError("Cannot write " + target.string());
}

// Writes content into a new temporary file beside path and fsyncs it; the descriptor keeps it held.
FileDescriptorPtr writeTemporary(const std::filesystem::path& path, const std::string& content,
                                 std::filesystem::path& temporary) {
    auto fd = CreateTemporaryBeside(path, temporary);
    try {
        FdWriteBuf buf(fd);
        if (buf.sputn(content.data(), static_cast<std::streamsize>(content.size())) !=
            static_cast<std::streamsize>(content.size()))
            throw std::runtime_error("Cannot write " + path.string());
        buf.flushBuffer();
        syncFile(fd->get(), path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return fd;
}

// The folder's lock, shared, for making a temporary file in it.
FolderLock lockToCreate(const std::filesystem::path& folder) {
    try {
        return FolderLock(folder, FolderLock::Mode::Shared);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "Cannot create a file in " + folder.string());
    }
}

// An input stream that owns its stream buffer.
class StoredFileInputStream : public std::istream {
public:
    // The base is built before buf_, so it starts without a buffer, which sets badbit. rdbuf()
    // clears that again and has to precede exceptions(), which throws at once if badbit is set.
    explicit StoredFileInputStream(FileDescriptorPtr fd) : std::istream(nullptr), buf_(std::move(fd)) {
        rdbuf(&buf_);
        exceptions(std::ios::badbit);
    }

private:
    FdReadBuf buf_;
};

}  // namespace

FileDescriptorPtr CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    std::string name = (target.parent_path() / ".tmp-XXXXXX").string();
    // Recovery removes a temporary file that nobody holds, under the folder's exclusive lock:
    // under the shared one, the file is never found made but not yet locked.
    const FolderLock folderLock = lockToCreate(target.parent_path());
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it the
    // flock, which would then outlast the writer's own close.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw systemError("Cannot create a file in " + target.parent_path().string());
    auto owned = std::make_shared<FileDescriptor>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before unlink, which may overwrite errno.
        const std::system_error error = systemError("Cannot lock a file in " + target.parent_path().string());
        ::unlink(name.c_str());
        throw error;
    }
    temporary = name;
    return owned;
}

// temporary_ is declared before fd_, so it already exists when the initialiser of fd_ fills it;
// the order of the members matters.
StoredFileOutputStream::StoredFileOutputStream(std::filesystem::path target, std::filesystem::path metaTarget)
    : target_(std::move(target)),
      metaTarget_(std::move(metaTarget)),
      fd_(CreateTemporaryBeside(target_, temporary_)),
      buf_(fd_) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

StoredFileOutputStream::~StoredFileOutputStream() {
    if (done_) return;
    try {
        // A stream dropped half written is committed too unless badbit is set, so a caller that
        // gives up calls abort() first.
        close();
    } catch (...) {
        // close() has discarded the incomplete file.
    }
}

void StoredFileOutputStream::discard() noexcept {
    {
        std::lock_guard lock(stageLock_);
        done_ = true;
        stagedMeta_.reset();
    }
    ::unlink(temporary_.c_str());
}

bool StoredFileOutputStream::stageMetaData(std::string text) {
    std::lock_guard lock(stageLock_);
    if (done_) return false;
    stagedMeta_ = std::move(text);
    return true;
}

void StoredFileOutputStream::commit() {
    std::lock_guard lock(stageLock_);  // metadata staged from now on would miss the commit
    // The content reaches the disk before the rename does; otherwise a power loss could leave the
    // new name on missing bytes.
    syncFile(fd_->get(), target_);
    if (!stagedMeta_) {
        CommitFile(temporary_, target_);
    } else {
        std::filesystem::path metaTemporary;
        // metaFd is held only for its lock: without it, recovery could unlink the file before
        // CommitFilePair gets the folder's lock.
        const FileDescriptorPtr metaFd = writeTemporary(metaTarget_, *stagedMeta_, metaTemporary);
        try {
            CommitFilePair(temporary_, target_, metaTemporary, metaTarget_);
        } catch (...) {
            ::unlink(metaTemporary.c_str());
            throw;
        }
    }
    done_ = true;
}

void StoredFileOutputStream::close() {
    // A second close() after success does nothing; after abort() it throws, since abort() left
    // badbit set.
    if (done_) {
        if (bad()) throw std::runtime_error("Storing " + target_.filename().string() + " failed earlier");
        return;
    }
    if (bad()) {
        discard();
        throw std::runtime_error("Storing " + target_.filename().string() + " failed earlier; the file is unchanged");
    }
    try {
        buf_.flushBuffer();
        commit();
    } catch (...) {
        // commit() has released stageLock_ by unwinding, so discard() can take it.
        discard();
        try {
            setstate(std::ios::failbit);
        } catch (...) {
        }
        throw;
    }
}

void StoredFileOutputStream::abort() noexcept {
    if (done_) return;
    discard();
    try {
        // badbit is in the exception mask, so this sets the bit and then throws; the catch keeps
        // that inside abort().
        setstate(std::ios::badbit);
    } catch (...) {
    }
}

InputStreamPtr OpenStoredFile(const std::filesystem::path& path, const std::string& what, struct stat* opened) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw std::runtime_error("File not found: " + what);
        throw systemError("Cannot open " + what);
    }
    auto descriptor = std::make_shared<FileDescriptor>(fd);
    // Asks the descriptor, not the path, since a commit may have renamed another file over the
    // path after the open.
    if (opened && ::fstat(fd, opened) != 0) throw systemError("Cannot open " + what);
    return std::make_shared<StoredFileInputStream>(std::move(descriptor));
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::path temporary;
    const FileDescriptorPtr fd = writeTemporary(path, content, temporary);
    try {
        CommitFile(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace Vorm::Fs
