#pragma once
// Stream buffers over file descriptors, for temporary and stored files.
#include <sys/types.h>

#include <memory>
#include <streambuf>
#include <vector>

#include "platform/fd/UniqueFd.h"

namespace Vorm::Fs {

using FileDescriptor = vorm::platform::UniqueFd;

using FileDescriptorPtr = std::shared_ptr<FileDescriptor>;

// Writes at the descriptor's file offset. Write errors throw std::system_error.
class FdWriteBuf : public std::streambuf {
public:
    explicit FdWriteBuf(FileDescriptorPtr fd);
    // Writes what is buffered; throws on failure.
    void flushBuffer();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void writeAll(const char* data, size_t size);
    FileDescriptorPtr fd_;
    std::vector<char> buffer_;
};

// Reads [offset, offset + length) of the file with pread, so several readers may share one
// descriptor; length < 0 reads to the end of the file. Seekable within that range.
class FdReadBuf : public std::streambuf {
public:
    FdReadBuf(FileDescriptorPtr fd, off_t offset = 0, off_t length = -1);
    // Where the range starts in the file.
    off_t start() const { return start_; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios::openmode which) override;
    std::streamsize showmanyc() override;

private:
    off_t end() const;
    FileDescriptorPtr fd_;
    off_t start_;
    off_t length_;
    off_t position_ = 0;  // relative to start_, of the byte after the get area
    std::vector<char> buffer_;
};

}  // namespace Vorm::Fs
