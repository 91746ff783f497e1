/*
 * Buffers reads and writes on shared file descriptors. The writer collects small writes and
 * advances the descriptor's own offset, while the reader keeps its position itself and leaves that
 * offset alone. Buffered output reaches the file only when the buffer fills, a large write arrives
 * or a flush is asked for, so flush before releasing the writer.
 */
#include "outside/VormFileStore/FdStreamBuf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Vorm::Fs {

namespace {
constexpr size_t BufferSize = 64 * 1024;
}

FdWriteBuf::FdWriteBuf(FileDescriptorPtr fd) : fd_(std::move(fd)), buffer_(BufferSize) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void FdWriteBuf::writeAll(const char* data, size_t size) {
    // write may accept only part: after 100 of 300 bytes the loop goes on with the other 200.
    while (size > 0) {
        const ssize_t n = ::write(fd_->get(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Write failed");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void FdWriteBuf::flushBuffer() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    // Emptied before writing, so that a flush after a failed write does not send the same bytes
    // twice.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    writeAll(buffer_.data(), n);
}

FdWriteBuf::int_type FdWriteBuf::overflow(int_type c) {
    flushBuffer();
    // Called with eof, this is just a flush; not_eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FdWriteBuf::xsputn(const char* s, std::streamsize n) {
    if (n < static_cast<std::streamsize>(buffer_.size())) return std::streambuf::xsputn(s, n);
    // Large blocks skip the buffer, so older buffered bytes must go out first to keep the order.
    flushBuffer();
    writeAll(s, static_cast<size_t>(n));
    return n;
}

int FdWriteBuf::sync() {
    flushBuffer();
    return 0;
}

FdReadBuf::FdReadBuf(FileDescriptorPtr fd, off_t offset, off_t length)
    : fd_(std::move(fd)), start_(offset), length_(length), buffer_(BufferSize) {}

// Length of the range, relative to start_. Without a fixed length the file is measured on each
// call, so growth is noticed; a start beyond the end gives 0.
off_t FdReadBuf::end() const {
    if (length_ >= 0) return length_;
    struct stat st {};
    if (fstat(fd_->get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "Read failed");
    return st.st_size > start_ ? st.st_size - start_ : 0;
}

FdReadBuf::int_type FdReadBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const off_t left = end() - position_;
    if (left <= 0) return traits_type::eof();
    const size_t want = left < static_cast<off_t>(buffer_.size()) ? static_cast<size_t>(left) : buffer_.size();
    ssize_t n;
    do {
        n = ::pread(fd_->get(), buffer_.data(), want, start_ + position_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw std::system_error(errno, std::generic_category(), "Read failed");
    // The file may be shorter than the fixed length.
    if (n == 0) return traits_type::eof();
    position_ += n;
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FdReadBuf::showmanyc() {
    const off_t left = end() - position_;
    return left > 0 ? static_cast<std::streamsize>(left) : -1;
}

FdReadBuf::pos_type FdReadBuf::seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) {
    if (!(which & std::ios::in)) return pos_type(off_type(-1));
    // After 100 of 65536 buffered bytes are consumed, position_ is 65536 and current is 65536 -
    // 65436 = 100.
    const off_t current = position_ - (egptr() - gptr());
    off_t base = 0;
    if (dir == std::ios::cur)
        base = current;
    else if (dir == std::ios::end)
        base = end();
    const off_t target = base + off;
    // The end itself is a valid target.
    if (target < 0 || target > end()) return pos_type(off_type(-1));
    position_ = target;
    // Drops the buffered bytes, so the next read fetches from the new position, even after a mere
    // position query.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos_type(target);
}

FdReadBuf::pos_type FdReadBuf::seekpos(pos_type pos, std::ios::openmode which) {
    return seekoff(off_type(pos), std::ios::beg, which);
}

}  // namespace Vorm::Fs
