#pragma once
// Reads a range of a log file back line by line, a batch at a time, through a descriptor of its
// own. Made by Vorm::CLog::GetLogRetriever.
//
// A retriever made for clearing keeps track of the lines it has handed out, so that
// Vorm::CLog::ClearRetrieved deletes those and the lines before its range, which it passed over:
// lines written after it was made, by any process, and lines not yet handed out stay in the file.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorm {

class CLog;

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
    // Offset just after the last line feed before `end` (0 when there is none): a line still
    // being written, or cut short, is not whole yet.
    static off_t endOfWholeLines(int fd, off_t end);

private:
    friend class CLog;

    // For clearing: takes in the bytes just before the range, which are checked with the lines
    // handed out before anything is cut (the lines the range passed over are cut with them).
    void keepForClearing(int subsystem);
    bool fill();  // reads the next chunk into pending_; false at the end
    // Hands out one line: its bytes from the file, followed by a line feed when ended.
    void deliver(std::vector<std::string>& batch, std::string line, bool ended);
    // Removes everything up to the end of the lines handed out from the file, moving what follows
    // down to its start; the caller holds the file's write lock. False, with the file unchanged,
    // when the file no longer holds the bytes handed out and those checked before them (it was
    // cleared or replaced meanwhile); a read or write that fails while moving leaves a stretch
    // twice in the file, none lost.
    bool cutDelivered();

    int fd_;
    off_t begin_;
    off_t pos_;
    off_t end_;
    // The subsystem whose lines this retriever may delete, or -1. Its fd is then open for
    // reading and writing (not appending) and holds the file's claim.
    int clears_ = -1;
    off_t delivered_;  // end of the lines handed out so far
    off_t checked_;    // start of the bytes the digest covers: the last ones before begin_
    uint64_t digest_;  // FNV-1a of the bytes from checked_ to delivered_ (kept when clearing)
    std::string pending_;
    std::string seen_;  // the last bytes read, up to pos_
};

}  // namespace Vorm
