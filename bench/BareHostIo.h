#pragma once
// Standard input and output of the bare benchmark hosts: frames (4-byte little-endian length,
// payload) read ahead into one reused buffer, one read for as many bytes as the pipe holds, and
// whole writes; false at end of input or on any error.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace barehost {

inline bool writeAll(const void* buffer, std::size_t length) {
    const auto* p = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::write(1, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

class FrameReader {
public:
    // The next frame, header included (4 + length bytes at frame), followed by a 0 byte that
    // stands in for the next frame's first byte until the following call; valid until then.
    bool next(char*& frame, uint32_t& length) {
        if (patched_) buffer_[begin_] = patchedByte_;
        patched_ = false;
        if (!fill(4)) return false;
        const auto* h = reinterpret_cast<const uint8_t*>(buffer_.data() + begin_);
        length = h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
        if (!fill(4 + std::size_t{length})) return false;
        frame = buffer_.data() + begin_;
        begin_ += 4 + std::size_t{length};
        patchedByte_ = buffer_[begin_];
        buffer_[begin_] = 0;
        patched_ = true;
        return true;
    }

private:
    // Reads until need bytes from begin_ are there, moving the rest to the front and growing the
    // buffer when they would not fit.
    bool fill(std::size_t need) {
        while (end_ - begin_ < need) {
            if (buffer_.size() - begin_ < need + 1) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
                if (buffer_.size() < need + 1) buffer_.resize(need + 1);
            }
            const ssize_t n = ::read(0, buffer_.data() + end_, buffer_.size() - 1 - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            end_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 20);
    std::size_t begin_ = 0, end_ = 0;
    char patchedByte_ = 0;
    bool patched_ = false;
};

}  // namespace barehost
