#pragma once
// The library's own trace file. Lines carry the prefix "%08lu (thr:%08lu) " (milliseconds of the
// library's clock, the thread id) and the tag of their category; a category is written only when
// the file is open and every bit of it is set in the log flags. Texts are written unchanged.
//
// A TraceText collects the lines and pieces of one group; Trace::write puts the group into the
// file in one go under the trace lock (waited for at most 5000 ms, written anyway when not had,
// released only when had), so groups of different threads never interleave. Inside a TraceCall
// the groups of the calling thread are collected instead and written with one system call when
// the call ends; every line is in the file (no buffer of the process holds it) once its call has
// returned.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pduapi/HiResClock.h"

namespace zorvpdu {

enum TraceCategory : uint32_t {
    TraceDpdu = 0x01,
    TraceSocket = 0x02,
    TraceDebug = 0x04,
};
// Log-flag bit: one dated file a day, appended to.
constexpr uint32_t TraceDatedFile = 0x80;

struct TraceSettings {
    std::string logPath;
    uint32_t logFlags = TraceDpdu;
    bool activePrint = false;  // socket records also go to standard error
    bool pc64Bits = true;
};

class Trace;

// One exported call on the calling thread, from its entry to its return. The trace lines the
// thread writes meanwhile reach the file in one write when it ends; a call nested in it (a
// callback calling back) first writes what the outer call collected, so the lines keep their order.
class TraceCall {
public:
    TraceCall();
    ~TraceCall();
    TraceCall(const TraceCall&) = delete;
    TraceCall& operator=(const TraceCall&) = delete;

private:
    friend class Trace;
    void flush();

    TraceCall* outer_;
    Trace* trace_ = nullptr;
    std::string text_;
};

class TraceText {
public:
    TraceText(const Trace& trace, uint32_t category = TraceDpdu);
    // The prefix, the category's tag and the text.
    TraceText& line(std::string_view text);
    // The text alone, continuing the current line.
    TraceText& piece(std::string_view text);
    bool enabled() const { return enabled_; }
    uint32_t category() const { return category_; }
    const std::string& text() const { return text_; }

private:
    const Trace& trace_;
    uint32_t category_;
    bool enabled_;
    std::string text_;
};

class Trace {
public:
    Trace();
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens the file (emptied, or the dated file appended to) and writes its first lines. A file
    // that cannot be opened leaves the trace off.
    void open(const TraceSettings& settings);
    // Writes the "unload dll" line when asked, and closes the file.
    void close(bool writeUnloadLine);
    bool isOpen() const;
    // The file written to (the dated name in dated mode); empty before open.
    const std::string& path() const { return path_; }

    bool passes(uint32_t category) const;
    uint32_t logFlags() const { return settings_.logFlags; }
    void write(const TraceText& group);
    // One line of one category.
    void line(uint32_t category, std::string_view text);
    // A record of socket traffic: ">>" and the line as sent, or "<<" and the block up to its first
    // carriage return and a line feed.
    void socketData(uint32_t category, std::string_view data, bool sent);

    // The prefix's first number: the clock's milliseconds, cut to 32 bits.
    uint32_t milliseconds() const;
    std::string prefix(uint32_t category) const;
    void appendPrefix(std::string& text, uint32_t category) const;
    CHiResClock& clock() { return clock_; }

    // Dated trace file of a log path: the file name cut at its first dot, "_YYMMDD.txt".
    static std::string datedPath(const std::string& logPath, int year, int month, int day);

private:
    friend class TraceCall;
    // Under the trace lock, one write of the text.
    void writeNow(std::string_view text);
    void writeRaw(std::string_view text);

    TraceSettings settings_;
    std::string path_;
    int fd_ = -1;
    mutable std::timed_mutex lock_;
    mutable std::mutex fileLock_;
    CHiResClock clock_;
};

}  // namespace zorvpdu
