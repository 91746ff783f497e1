#pragma once
// Log statements of the D-PDU tools, gated per debug subsystem by a shared level table.
//
// The level table is 19 signed 32-bit levels, one per debug subsystem. By default it is the level
// file "DEBUG.CFG" (see LevelFilePath.h), mapped shared by every process of the D-PDU tools (read
// only when the file is read-only for the user): a level another process writes applies at the
// next statement. At most every FileCheckInterval a statement also looks at the file's identity
// and size (a follower thread marks the look due, so a statement reads no clock): a file replaced
// (renamed over, deleted and made again) is mapped in place of the old one, a file cut shorter
// than a table reads WARN until it is whole again (looked at by every statement meanwhile), a
// file deleted keeps its levels until a file is back at the path. Statements never write into
// the file: the defaults read meanwhile are kept in private memory, never in the file's pages.
// Only a regular file (or a symbolic link to one) is ever opened, without blocking; anything else
// at the path (a folder, a FIFO, a device, a socket) is a file that cannot be opened. A file
// that cannot be opened, made or grown is reported on standard error once (and at most once a
// second) and tried again at most once a second. A configuration may supply a table of its own
// (UseLevels / ReleaseLevels). While no table can be had every subsystem counts as WARN and lines
// carry no time and tag.
//
// A line: "hh:mm:ss.mmm" + 8-character level tag + thread id (hex, width 5) + ":" origin + ":"
// line + ":" function + ":" message, written with one fprintf to the log stream and flushed.
// Statements:
//   CLOG(CLog::DEBUG, CLog::DATA) << "text";       origin "class <dynamic type of *this>"
//   CLOG_FILE(CLog::WARN, CLog::APP) << "text";    origin the source file path
// A filtered-out statement costs two loads and a few compares, under the level file (also one that
// cannot be used) as under a supplied table; its message is not evaluated.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <typeinfo>

class CLog {
public:
    enum Level : int { ERROR = 0, WARN, NOTICE, INFO, DEBUG, DEBUG1, DEBUG2, DEBUG3 };
    enum Subsystem : int {
        GENERAL = 0,
        APP,
        MODULE,
        CLL,
        COP,
        TSTRPRS,
        COMPARAM,
        COMMS,
        VCI,
        VEHTX,
        VEHRX,
        PRTCL,
        PRTCLPHY,
        PRTCLTRANS,
        PRTCLAPP,
        USER1,
        EXCEPT,
        DATA,
        TIMER
    };
    static constexpr int SubsystemCount = 19;
    static constexpr int LevelCount = 8;
    static constexpr std::size_t LevelFileSize = SubsystemCount * 4;
    // Nanoseconds of CLOCK_MONOTONIC_COARSE between two looks at the level file.
    static constexpr int64_t FileCheckInterval = 5'000'000;
    // Nanoseconds between two attempts to open, make or grow a level file that failed.
    static constexpr int64_t FileRetryInterval = 1'000'000'000;

    // Starts a line; the first stream given to any CLog becomes the process's log stream.
    explicit CLog(FILE* stream);
    // Ends the line with a line feed, writes it in one call and flushes.
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Makes sure a table is active; when one is, appends the time and the level's tag.
    std::ostream& Prefix(int level, int subsystem);
    std::ostream& stream() { return line_; }

    static bool LevelsAvailable();
    // The subsystem's level; 1 (WARN) when no table can be had or the subsystem is out of range.
    // When the level file is due for a look, looks first.
    static int GetLevel(int subsystem) {
        int32_t* table = quick_.load(std::memory_order_acquire);
        if (table && subsystem >= 0 && subsystem < SubsystemCount)
            return std::atomic_ref<int32_t>(table[subsystem]).load(std::memory_order_relaxed);
        return GetLevelSlow(subsystem);
    }
    static std::string LevelName(int level);
    static std::string SubsystemName(int subsystem);
    static int LevelFromName(const std::string& name);
    static int SubsystemFromName(const std::string& name);
    static std::string Timestamp();
    // Maps the level file, a file found short grown to a whole table first (a partial last entry
    // completed with zero bytes, then default entries, so that every entry holds a level); a
    // missing file is made whole under a temporary name and linked into place, so no short file
    // is ever left. Later calls follow the file when due (see above): while another process has
    // cut it shorter than a table the levels read as WARN (a read never faults), once it is
    // whole again the file's levels apply. True when a table is active.
    static bool MapLevelFile();
    // MapLevelFile at once (no waiting for the due time or the retry time), a missing file made
    // again, and a file cut short grown back to a whole table the same way; false when the file's
    // own table cannot be had for writing (LevelFileError says why).
    static bool GrowLevelFile();
    // The C library's text for the reason the last GrowLevelFile failed; empty when it did not.
    static std::string LevelFileError();
    static void UnmapLevelFile();
    // Stores level into the active table's entry for subsystem (a relaxed 4-byte store, which
    // other processes sharing the level file see at once); false when no table is active, the
    // table is a read-only level file or defaults standing in for a file cut short, or the
    // subsystem is out of range. Runs on the thread that follows the file (one thread stores).
    static bool StoreLevel(int subsystem, int level);
    // The caller keeps table (19 entries) alive until ReleaseLevels.
    static void UseLevels(int* table);
    static void ReleaseLevels();
    static FILE* SetStream(FILE* stream);

    // Pieces of a statement.
    static unsigned long ThreadId();
    // "class " + the demangled type name.
    static std::string ClassOrigin(const std::type_info& type);
    // "Class::Function" out of the compiler's pretty function text.
    static std::string FunctionName(const char* prettyFunction);

private:
    friend struct CLogFileFollower;
    static constexpr int64_t NoFileCheck = INT64_MAX;
    static int GetLevelSlow(int subsystem);
    static std::atomic<int32_t*> active_;
    // The active table while a statement may read it without a look at the level file: a supplied
    // table, or the level file's from a look until the next one is due; null otherwise.
    static std::atomic<int32_t*> quick_;
    // When the level file is next looked at (CLOCK_MONOTONIC_COARSE nanoseconds); NoFileCheck
    // while a table is supplied.
    static std::atomic<int64_t> nextFileCheck_;
    std::ostringstream line_;
};

// One line with no level test, naming the given function.
#define CLOG_LINE_AS(level, subsystem, origin, function)                                                       \
    CLog(stderr).Prefix((level), (subsystem)) << std::setw(5) << std::hex << CLog::ThreadId() << ":" << origin \
                                              << std::dec << ":" << __LINE__ << ":" << function << ":"
#define CLOG_LINE(level, subsystem, origin) \
    CLOG_LINE_AS(level, subsystem, origin, CLog::FunctionName(__PRETTY_FUNCTION__))

// A for statement rather than if/else, so that a statement under an if without braces is safe.
#define CLOG_STATEMENT(level, subsystem, origin)                                           \
    for (bool clogOnce = CLog::GetLevel(subsystem) >= (level); clogOnce; clogOnce = false) \
    CLOG_LINE(level, subsystem, origin)

// A statement that names its function itself (for helpers of a function).
#define CLOG_FILE_AS(level, subsystem, function)                                           \
    for (bool clogOnce = CLog::GetLevel(subsystem) >= (level); clogOnce; clogOnce = false) \
    CLOG_LINE_AS(level, subsystem, __FILE__, function)

#define CLOG_AS(level, subsystem, function)                                                \
    for (bool clogOnce = CLog::GetLevel(subsystem) >= (level); clogOnce; clogOnce = false) \
    CLOG_LINE_AS(level, subsystem, CLog::ClassOrigin(typeid(*this)), function)

#define CLOG(level, subsystem) CLOG_STATEMENT(level, subsystem, CLog::ClassOrigin(typeid(*this)))
#define CLOG_FILE(level, subsystem) CLOG_STATEMENT(level, subsystem, __FILE__)
