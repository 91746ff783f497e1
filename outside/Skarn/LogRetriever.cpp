#include "outside/Skarn/LogRetriever.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace Vorm {
namespace {

constexpr off_t ChunkSize = 65536;

// pread that retries on EINTR; 0 at the end of the file or on an error.
ssize_t readAt(int fd, char* buffer, size_t size, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n >= 0) return n;
        if (errno != EINTR) return 0;
    }
}

}  // namespace

LogRetriever::LogRetriever(int fd, off_t begin, off_t end) : fd_(fd), pos_(begin), end_(end) {}

LogRetriever::~LogRetriever() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogRetriever::fill() {
    if (fd_ < 0 || pos_ >= end_) return false;
    const size_t want = static_cast<size_t>(std::min(ChunkSize, end_ - pos_));
    const size_t old = pending_.size();
    pending_.resize(old + want);
    const ssize_t n = readAt(fd_, pending_.data() + old, want, pos_);
    pending_.resize(old + static_cast<size_t>(n));
    if (n == 0) {
        // The file became shorter (cleared) or cannot be read: a line begun is not whole.
        pending_.clear();
        pos_ = end_;
        return false;
    }
    pos_ += n;
    return true;
}

std::vector<std::string> LogRetriever::GetEntries(int32_t batchSize) {
    std::vector<std::string> batch;
    size_t start = 0;
    for (;;) {
        if (batchSize > 0 && batch.size() >= static_cast<size_t>(batchSize)) break;
        const size_t lf = pending_.find('\n', start);
        if (lf != std::string::npos) {
            batch.emplace_back(pending_, start, lf - start);
            start = lf + 1;
            continue;
        }
        pending_.erase(0, start);
        start = 0;
        if (!fill()) {
            if (!pending_.empty()) batch.push_back(std::move(pending_));  // last line, no line feed
            pending_.clear();
            break;
        }
    }
    pending_.erase(0, start);
    return batch;
}

off_t LogRetriever::startOfLastLines(int fd, off_t end, int64_t count) {
    if (count <= 0) return end;
    std::vector<char> chunk(ChunkSize);
    char* buffer = chunk.data();
    off_t pos = end;
    // A line feed that ends the file ends the last line; it does not start another one.
    if (pos > 0 && readAt(fd, buffer, 1, pos - 1) == 1 && buffer[0] == '\n') --pos;
    int64_t found = 0;
    while (pos > 0) {
        const off_t size = std::min(ChunkSize, pos);
        const ssize_t n = readAt(fd, buffer, static_cast<size_t>(size), pos - size);
        if (n != size) return 0;
        for (off_t i = size - 1; i >= 0; --i)
            if (buffer[i] == '\n' && ++found == count) return pos - size + i + 1;
        pos -= size;
    }
    return 0;
}

}  // namespace Vorm
