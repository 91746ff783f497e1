/*
 * Writes files through a temporary neighbour and opens stored ones for reading. Both writers
 * follow the same order: create the temporary file, fill it, flush the buffer, then commit; on
 * failure the temporary file is unlinked and the target keeps its old content. In the output
 * stream, done_ records that the temporary file has been renamed or discarded, so this happens
 * once.
 */
#include "platform/VormFileStore/StoredFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace Vorm::Fs {
namespace {

std::system_error systemError(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

void commit(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // Synced before the rename, so that the target name is not given to content that has yet to
    // reach the disk.
    if (fsync(fd) != 0) throw systemError("Cannot write " + target.string());
    if (std::rename(temporary.c_str(), target.c_str()) != 0) throw systemError("Cannot store " + target.string());
}

// An input stream that owns its stream buffer.
class StoredFileInputStream : public std::istream {
public:
    explicit StoredFileInputStream(FileDescriptorPtr fd) : std::istream(nullptr), buf_(std::move(fd)) {
        // The base starts without a buffer and is therefore bad; rdbuf clears that state, so it
        // must come before exceptions, which would throw at once.
        rdbuf(&buf_);
        exceptions(std::ios::badbit);
    }

private:
    FdReadBuf buf_;
};

}  // namespace

FileDescriptorPtr CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    // The same folder keeps the rename within one file system. mkostemp replaces the X characters
    // in name itself, so temporary is set afterwards.
    std::string name = (target.parent_path() / ".tmp-XXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw systemError("Cannot create a file in " + target.parent_path().string());
    temporary = name;
    return std::make_shared<FileDescriptor>(fd);
}

// Members are initialised in declaration order: temporary_ must exist before CreateTemporaryBeside
// fills it, and fd_ before buf_ uses it.
StoredFileOutputStream::StoredFileOutputStream(std::filesystem::path target)
    : target_(std::move(target)), fd_(CreateTemporaryBeside(target_, temporary_)), buf_(fd_) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

StoredFileOutputStream::~StoredFileOutputStream() {
    if (done_) return;
    try {
        close();
    } catch (...) {
        // close() has discarded the incomplete file.
    }
}

void StoredFileOutputStream::discard() noexcept {
    done_ = true;
    ::unlink(temporary_.c_str());
}

void StoredFileOutputStream::close() {
    // Closing again after a commit does nothing; after abort the stream is bad, so this throws.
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
        commit(fd_->get(), temporary_, target_);
        done_ = true;
    } catch (...) {
        discard();
        // Guarded because a caller may have enabled exceptions for failbit; the error from the
        // commit is the one to be reported.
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
        setstate(std::ios::badbit);
    } catch (...) {
    }
}

InputStreamPtr OpenStoredFile(const std::filesystem::path& path, const std::string& what) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw std::runtime_error("File not found: " + what);
        throw systemError("Cannot open " + what);
    }
    return std::make_shared<StoredFileInputStream>(std::make_shared<FileDescriptor>(fd));
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::path temporary;
    auto fd = CreateTemporaryBeside(path, temporary);
    try {
        FdWriteBuf buf(fd);
        if (buf.sputn(content.data(), static_cast<std::streamsize>(content.size())) !=
            static_cast<std::streamsize>(content.size()))
            throw std::runtime_error("Cannot write " + path.string());
        buf.flushBuffer();
        commit(fd->get(), temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace Vorm::Fs
