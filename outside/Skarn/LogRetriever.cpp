#include "outside/Skarn/LogRetriever.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vorm {
namespace {

constexpr off_t ChunkSize = 65536;
// Bytes before each chunk that are read again with it.
constexpr size_t OverlapSize = 64;
// Bytes before the range read that a clearing retriever checks, with those it handed out,
// before it cuts: the lines before the range go too, and a file written anew holds others there.
constexpr off_t CheckedBeforeSize = 4096;
// Largest piece moved at a time when the handed-out range is cut out of the file.
constexpr off_t MaxMoveSize = 1 << 20;
constexpr uint64_t FnvBasis = 14695981039346656037ull;

uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// pread that retries on EINTR; 0 at the end of the file or on an error.
ssize_t readAt(int fd, char* buffer, size_t size, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n >= 0) return n;
        if (errno != EINTR) return 0;
    }
}

// pwrite of every byte, retrying on EINTR and short writes.
bool writeAt(int fd, const char* buffer, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

LogRetriever::LogRetriever(int fd, off_t begin, off_t end)
    : fd_(fd), begin_(begin), pos_(begin), end_(end), delivered_(begin), checked_(begin), digest_(FnvBasis) {}

LogRetriever::~LogRetriever() {
    if (fd_ >= 0) ::close(fd_);
}

void LogRetriever::keepForClearing(int subsystem) {
    if (fd_ < 0) return;
    const off_t size = std::min(CheckedBeforeSize, begin_);
    std::string before(static_cast<size_t>(size), '\0');
    // Cut short meanwhile: the file is no longer the one measured, and nothing is cleared.
    if (readAt(fd_, before.data(), before.size(), begin_ - size) != size) return;
    clears_ = subsystem;
    checked_ = begin_ - size;
    digest_ = fnv1a(digest_, before);
}

bool LogRetriever::fill() {
    if (fd_ < 0 || pos_ >= end_) return false;
    // The bytes read last are read again with the chunk: a file emptied and written anew
    // meanwhile holds other bytes there, and reading on would hand out lines written since.
    const size_t overlap = seen_.size();
    const size_t want = static_cast<size_t>(std::min(ChunkSize, end_ - pos_));
    std::string chunk(overlap + want, '\0');
    const ssize_t n = readAt(fd_, chunk.data(), chunk.size(), pos_ - static_cast<off_t>(overlap));
    if (n <= static_cast<ssize_t>(overlap) || chunk.compare(0, overlap, seen_) != 0) {
        // The file became shorter (cleared), was written anew or cannot be read: a line begun
        // is not whole.
        pending_.clear();
        pos_ = end_;
        return false;
    }
    const auto read = static_cast<size_t>(n);
    pending_.append(chunk, overlap, read - overlap);
    pos_ += static_cast<off_t>(read - overlap);
    const size_t kept = std::min(read, OverlapSize);
    seen_.assign(chunk, read - kept, kept);
    return true;
}

std::vector<std::string> LogRetriever::GetEntries(int32_t batchSize) {
    std::vector<std::string> batch;
    size_t start = 0;
    for (;;) {
        if (batchSize > 0 && batch.size() >= static_cast<size_t>(batchSize)) break;
        const size_t lf = pending_.find('\n', start);
        if (lf != std::string::npos) {
            deliver(batch, pending_.substr(start, lf - start), true);
            start = lf + 1;
            continue;
        }
        pending_.erase(0, start);
        start = 0;
        if (!fill()) {
            if (!pending_.empty()) deliver(batch, std::move(pending_), false);  // last line, no line feed
            pending_.clear();
            break;
        }
    }
    pending_.erase(0, start);
    return batch;
}

void LogRetriever::deliver(std::vector<std::string>& batch, std::string line, bool ended) {
    if (clears_ >= 0) {
        digest_ = fnv1a(digest_, line);
        if (ended) digest_ = fnv1a(digest_, "\n");
    }
    delivered_ += static_cast<off_t>(line.size()) + (ended ? 1 : 0);
    batch.push_back(std::move(line));
}

bool LogRetriever::cutDelivered() {
    if (clears_ < 0 || fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < delivered_) return false;
    const off_t size = st.st_size;
    const off_t gap = delivered_;
    std::vector<char> chunk(static_cast<size_t>(std::min(MaxMoveSize, std::max(gap, size - delivered_))));
    char* buffer = chunk.data();
    const auto room = static_cast<off_t>(chunk.size());

    // The file must still hold exactly the bytes handed out, and those checked before them.
    uint64_t digest = FnvBasis;
    for (off_t at = checked_; at < delivered_;) {
        const off_t want = std::min(room, delivered_ - at);
        if (readAt(fd_, buffer, static_cast<size_t>(want), at) != want) return false;
        digest = fnv1a(digest, std::string_view(buffer, static_cast<size_t>(want)));
        at += want;
    }
    if (digest != digest_) return false;

    // Moved down in pieces no larger than the gap, so that a piece never overwrites bytes not
    // yet moved: a process killed meanwhile leaves a stretch twice in the file, never one lost.
    const off_t step = std::min(room, gap);
    off_t from = delivered_;
    off_t to = 0;
    while (from < size) {
        const off_t want = std::min(step, size - from);
        if (readAt(fd_, buffer, static_cast<size_t>(want), from) != want) return false;
        if (!writeAt(fd_, buffer, static_cast<size_t>(want), to)) return false;
        from += want;
        to += want;
    }
    if (::ftruncate(fd_, to) != 0) return false;
    begin_ = pos_ = end_ = delivered_ = checked_ = 0;
    digest_ = FnvBasis;
    pending_.clear();
    seen_.clear();
    return true;
}

off_t LogRetriever::endOfWholeLines(int fd, off_t end) {
    std::vector<char> chunk(ChunkSize);
    char* buffer = chunk.data();
    for (off_t pos = end; pos > 0;) {
        const off_t size = std::min(ChunkSize, pos);
        if (readAt(fd, buffer, static_cast<size_t>(size), pos - size) != size) return 0;
        for (off_t i = size - 1; i >= 0; --i)
            if (buffer[i] == '\n') return pos - size + i + 1;
        pos -= size;
    }
    return 0;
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
