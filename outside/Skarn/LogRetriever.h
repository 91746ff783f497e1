#pragma once
// Reads a range of a log file back line by line, a batch at a time, through a descriptor of its
// own. Made by Vorm::CLog::GetLogRetriever.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorm {

class LogRetriever {
public:
    // Takes ownership of fd (may be -1: no entries). Lines from byte begin up to byte end.
    LogRetriever(int fd, off_t begin, off_t end);
    ~LogRetriever();
    LogRetriever(const LogRetriever&) = delete;
    LogRetriever& operator=(const LogRetriever&) = delete;

    // The next batchSize entries (lines without their line feed), fewer at the end, none when
    // everything has been read. batchSize <= 0 gives every entry left.
    std::vector<std::string> GetEntries(int32_t batchSize);

    // Offset where the last `count` lines before `end` start (0 when there are fewer).
    static off_t startOfLastLines(int fd, off_t end, int64_t count);

private:
    bool fill();  // reads the next chunk into pending_; false at the end

    int fd_;
    off_t pos_;
    off_t end_;
    std::string pending_;
};

}  // namespace Vorm
