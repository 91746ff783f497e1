#pragma once
// Skarn: the process's logging library.
//
// Eight log subsystems, each with a reporting level and at most one output file (its pipe). A line
// object collects one line in a string stream and writes it when destroyed, if the subsystem's
// reporting level is at least the line's level. Each written line is
//   "YYYY-MM-DD HH:MM:SS.mmm LEVEL " + what the caller streamed + "\n"
// in one write under the subsystem's lock and the file's write lock, so lines of concurrent
// threads, and of other processes logging into the same file, never interleave.
// Control characters in the streamed text (line ends included) are written as \xNN, so that one
// line stays one line. Lines of a subsystem without a pipe are dropped. Nothing is ever written to
// standard output; standard error hears only of a bound file that cannot be written:
//   "Cannot write the log <path>: <reason>; its lines are lost"
// once, and again only after a line went through meanwhile.
//
// Callers write lines through the macros at the end of this file, which stream
//   thread id (hex) ":" source ":" source line ":" function ":" message
// where source is the object's class name (Vorm::className) or the source file's name.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "outside/Skarn/LogRetriever.h"

namespace Vorm {

// 0 is the most severe.
enum TLogLevel : int { logERROR = 0, logWARNING = 1, logINFO = 2, logDEBUG = 3, logTRACE = 4 };

// The level of a log line, named: a bare number does not compile.
constexpr TLogLevel logLevel(TLogLevel level) { return level; }

// The runtime's files by subsystem: app.log, pdu.log, otxlog.log, otx.log, odx.log, com.log,
// flash.log, test.log.
enum TLogSubSys : int {
    logAPP = 0,
    logPDU = 1,
    logOTXLOG = 2,
    logOTX = 3,
    logODX = 4,
    logCOM = 5,
    logFLASH = 6,
    logTEST = 7
};

constexpr int LogSubSysCount = 8;
constexpr int LogLevelCount = 5;
// Reporting level of every subsystem until it is set.
constexpr TLogLevel DefaultReportingLevel = logTRACE;

class CLog {
public:
    explicit CLog(TLogSubSys subsystem = logAPP);
    virtual ~CLog();  // writes the line
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // The stream of this line, which is written at `level` to `subsystem`.
    std::ostringstream& Get(TLogLevel level, TLogSubSys subsystem);

    // Start-up call with the log base folder (may be empty). True when the folder is empty or
    // names an existing folder.
    static bool Init(std::string folder);

    // Binds an open C file as the subsystem's output; nullptr unbinds. The caller keeps owning the
    // file and keeps it open while it is bound. `path` (may be empty) only names the file. Returns
    // the previously bound caller-owned file, or nullptr (a file opened by OpenPipe is closed).
    static FILE* SetPipe(TLogSubSys subsystem, FILE* file, std::string path);

    // Opens `path` close-on-exec with mode 0600 when created, keeping or emptying an earlier
    // file, and binds it; the library owns it. Lines are always appended at the file's end, where
    // other processes may be logging too, each on a line of its own also after a writer killed
    // half-way through a line (a line feed ends that part first). False, with the current binding
    // kept and errno telling why, when the file cannot be opened.
    enum class OpenMode { Append, Replace };
    static bool OpenPipe(TLogSubSys subsystem, const std::string& path, OpenMode mode);
    // Unbinds the subsystem, whose file could not be opened for `reason` ("<path>: <why>"), as
    // after an OpenPipe that failed with it.
    static void CannotOpen(TLogSubSys subsystem, const std::string& reason);

    static TLogLevel ReportingLevel(TLogSubSys subsystem);
    // False (nothing changed) for a subsystem or level out of range.
    static bool ReportingLevel(TLogSubSys subsystem, TLogLevel level);
    // True when a line of `level` on `subsystem` would be written.
    static bool Enabled(TLogSubSys subsystem, TLogLevel level) noexcept;

    // Empties the subsystem's file; the next line is written at its start.
    static void Clear(TLogSubSys subsystem);
    static void Clear();  // every subsystem

    // Reads the subsystem's file back as it is now, one entry per line. maxEntries < 0: every
    // line; otherwise only the last maxEntries lines. No entries when the subsystem has no pipe;
    // std::runtime_error "The log X could not be opened: <path>: <reason>" when the last OpenPipe
    // of it failed (or CannotOpen said so), and "The log X cannot be read: <reason>" (or "cannot be
    // cleared", when only reading is allowed to ReadAndClear) when its file cannot be opened again
    // to read it back.
    // ReadAndClear: the lines handed out, and those before them, may then be deleted with
    // ClearRetrieved. Such a retriever reads whole lines only (a last line without its line feed
    // waits for the next one) and claims the file until it is destroyed: meanwhile any other
    // retriever of the file, in this process or another, throws std::runtime_error "The log X is
    // being read by another request", so that no line is handed out twice and no reader sees
    // lines being moved. A ReadAndClear retriever is refused the same way while Read retrievers
    // of the file live.
    enum class Retrieval { Read, ReadAndClear };
    static std::unique_ptr<LogRetriever> GetLogRetriever(TLogSubSys subsystem, int32_t maxEntries,
                                                         Retrieval retrieval = Retrieval::Read);
    // Deletes from the file the lines the ReadAndClear retriever has handed out and every line
    // before them, those that maxEntries passed over included: lines written since it was made
    // (by any process) and lines of its range not handed out stay. True when they are gone or
    // there were none; false, with nothing deleted, for a Read retriever or when the file no
    // longer holds what was handed out (it was cleared or replaced meanwhile).
    static bool ClearRetrieved(LogRetriever& retriever);

    // Names: "APP", "PDU", "OTXLOG", "OTX", "ODX", "COM", "FLASH", "TEST" and "ERROR", "WARNING",
    // "INFO", "DEBUG", "TRACE". The ...FromString forms compare exactly and throw
    // std::invalid_argument "Unknown log subsystem: X" / "Unknown log level: X".
    static TLogSubSys SubSysFromString(const std::string& name);
    static std::string SubSysToString(TLogSubSys subsystem);
    static TLogLevel LevelFromString(const std::string& name);
    static std::string LevelToString(TLogLevel level);

    // The calling thread's id in lower-case hexadecimal.
    static std::string ThreadId();

private:
    std::ostringstream stream_;
    TLogSubSys subsystem_;
    TLogLevel level_ = logERROR;
    bool used_ = false;
};

// Class name from a run-time type name (typeid(...).name()): the demangled name, such as
// "vorm::LogCtrl"; a name that does not demangle is returned as it is.
std::string className(const char* typeName);

// The file name of a source path, without its folders.
constexpr const char* sourceName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

}  // namespace Vorm

// One log line: VORM_LOG_TO(subsystem, level, source, function) << "text";
// Nothing after the macro is evaluated when the line is not enabled. A single statement (the loop
// runs at most once), so it may stand as the body of an if without braces.
#define VORM_LOG_TO(subsystem, level, source, function)                                             \
    for (bool vormLogOn_ = ::Vorm::CLog::Enabled((subsystem), ::Vorm::logLevel(level)); vormLogOn_; \
         vormLogOn_ = false)                                                                        \
    ::Vorm::CLog((subsystem)).Get(::Vorm::logLevel(level), (subsystem))                             \
        << ::Vorm::CLog::ThreadId() << ':' << (source) << ':' << __LINE__ << ':' << (function) << ':'

// A line of subsystem 0 from a function without object: the source is the file's name.
#define VORM_LOG(level, function) VORM_LOG_TO(::Vorm::logAPP, level, ::Vorm::sourceName(__FILE__), function)

// A line of subsystem 0 from a member function: the source is the object's class name.
#define VORM_LOG_OBJ(level, function) \
    VORM_LOG_TO(::Vorm::logAPP, level, ::Vorm::className(typeid(*this).name()), function)
