#include "outside/Skarn/CLog.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Vorm {
namespace {

constexpr std::array<const char*, LogSubSysCount> SubSysNames = {"APP", "PDU", "OTXLOG", "OTX",
                                                                 "ODX", "COM", "FLASH",  "TEST"};
constexpr std::array<const char*, LogLevelCount> LevelNames = {"ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};

struct Pipe {
    std::mutex lock;  // guards the fields and every write, clear and read-back of the file
    FILE* file = nullptr;
    bool owned = false;        // opened by OpenPipe
    bool regular = false;      // a regular file, which other processes may share
    bool checksEnd = false;    // appends to a regular file it can read (see fileEnd)
    off_t end = -1;            // where this process's last line to the file ended; -1: not known
    bool othersWrite = false;  // the file had changed before the last line: its size is asked first
    bool failing = false;      // the last write failed, which was said on standard error
    std::string path;
    std::string openFailure;  // "<path>: <reason>" of the last OpenPipe that failed; empty once bound
};

// Several processes may log into one file. They agree through open-file-description locks on
// two bytes of it (a lock taken through another descriptor of this process excludes too):
//   - the write lock, held by each line written (exclusively) and while the file is measured
//     (shared) or cut (exclusively), so that nobody measures or cuts a line half written;
//   - the claim, held by every retriever from its start to its end: exclusively by one made for
//     clearing, so that two clearing read-backs never hand out the same lines and no reader
//     reads the file while lines are moved in it; shared by one that only reads.
constexpr off_t WriteLockByte = 0;
constexpr off_t ClaimByte = 1;

bool lockByte(int fd, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// A byte lock held for a scope. Where the system cannot lock the file, writing goes on unlocked.
class ByteLock {
public:
    ByteLock(int fd, off_t byte, short type) : fd_(fd), byte_(byte) {
        if (fd_ >= 0 && !lockByte(fd_, byte_, type, true)) fd_ = -1;
    }
    ~ByteLock() {
        if (fd_ >= 0) lockByte(fd_, byte_, F_UNLCK, false);
    }
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

private:
    int fd_;
    off_t byte_;
};

// The descriptor that other processes' writers are locked out through, or -1.
int sharedFd(const Pipe& pipe) { return pipe.file && pipe.regular ? fileno(pipe.file) : -1; }

struct State {
    std::array<std::atomic<int>, LogSubSysCount> levels;
    std::array<Pipe, LogSubSysCount> pipes;
    State() {
        for (auto& level : levels) level.store(DefaultReportingLevel);
    }
};

// Never destroyed: other threads and static destructors may still log while the process ends.
State& state() {
    static State* instance = new State;
    return *instance;
}

bool validSubSys(int subsystem) { return subsystem >= 0 && subsystem < LogSubSysCount; }
bool validLevel(int level) { return level >= 0 && level < LogLevelCount; }

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
    return text;
}

// Appends text with every control character but tab as \xNN; line ends at its end are dropped.
void appendEscaped(std::string& out, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    static constexpr char Hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0xf];
        } else {
            out += ch;
        }
    }
}

// Replaces the pipe's file; an owned file is closed. Returns the previous caller-owned file.
FILE* bind(Pipe& pipe, FILE* file, bool owned, std::string path) {
    FILE* previous = pipe.owned ? nullptr : pipe.file;
    if (pipe.owned && pipe.file && pipe.file != file) std::fclose(pipe.file);
    pipe.file = file;
    pipe.owned = file && owned;
    pipe.path = file ? std::move(path) : std::string();
    struct stat st {};
    const int fd = file ? fileno(file) : -1;
    pipe.regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = pipe.regular ? ::fcntl(fd, F_GETFL) : -1;
    pipe.checksEnd = flags >= 0 && (flags & O_APPEND) && (flags & O_ACCMODE) == O_RDWR;
    pipe.end = -1;
    pipe.othersWrite = false;
    pipe.failing = false;
    pipe.openFailure.clear();
    return previous;
}

// Descriptor for reading the pipe's regular file back (and writing it, for clearing), or -1.
// Called under the pipe's lock.
int openForReading(const Pipe& pipe, bool clearing) {
    const int writeFd = fileno(pipe.file);
    if (writeFd >= 0) {
        if (!pipe.regular) return -1;
        // The same file, also when it was opened write-only or renamed; for clearing without
        // appending, so that its lines can be moved down.
        const std::string self = "/proc/self/fd/" + std::to_string(writeFd);
        return ::open(self.c_str(), (clearing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }
    if (pipe.path.empty() || clearing) return -1;
    return ::open(pipe.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Why openForReading failed on the pipe's regular file (error): the file cannot be read, or, when
// clearing, only read.
std::string unreadable(const Pipe& pipe, TLogSubSys subsystem, bool clearing, int error) {
    bool readable = false;
    if (clearing) {
        const int fd = openForReading(pipe, false);
        readable = fd >= 0;
        if (readable)
            ::close(fd);
        else
            error = errno;
    }
    return "The log " + CLog::SubSysToString(subsystem) + (readable ? " cannot be cleared: " : " cannot be read: ") +
           std::strerror(error);
}

// Hands the line to the file in one write, so that a process killed meanwhile leaves no part of
// it for the next line to run into; a short write (an error looming) goes on with the rest.
// Whatever stdio holds of the file goes first. A stream without a descriptor is written through
// stdio. Returns the bytes written; errno tells why when that is not all of them.
size_t writeLine(FILE* file, std::string_view line) {
    std::fflush(file);
    const int fd = fileno(file);
    if (fd < 0) {
        const size_t n = std::fwrite(line.data(), 1, line.size(), file);
        return std::fflush(file) == 0 ? n : 0;
    }
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) break;  // lost; logging never ends the process
        written += static_cast<size_t>(n);
    }
    return written;
}

// The size of a file shared with other writers, and whether it ends inside a line: a writer was
// killed while it wrote a long one (the system may end a write between pages), so the next line
// must start on a line of its own. Read under the write lock. Unless the size is asked for first
// (the file changed since this process's line before), one read of at most two bytes from the last
// byte expected answers both when the file still ends there (exactly one byte comes back);
// otherwise the size is asked for and its last byte read. Size -1: not known.
struct FileEnd {
    off_t size = -1;
    bool insideLine = false;
    bool moved = false;  // the file does not end where it was expected to
};
FileEnd fileEnd(int fd, off_t expected, bool sizeFirst) {
    char last[2];
    if (!sizeFirst && expected == 0 && ::pread(fd, last, 1, 0) == 0) return {0, false, false};
    if (!sizeFirst && expected > 0 && ::pread(fd, last, 2, expected - 1) == 1)
        return {expected, last[0] != '\n', false};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    const bool moved = expected >= 0 && st.st_size != expected;
    if (st.st_size == 0) return {0, false, moved};
    if (::pread(fd, last, 1, st.st_size - 1) != 1) return {};
    return {st.st_size, last[0] != '\n', moved};
}

// Says once, on standard error, that lines of a log are being lost, and again only after a line
// went through meanwhile; the caller holds the pipe's lock.
void noteWrite(Pipe& pipe, bool whole, int error) {
    if (whole || pipe.failing) {
        pipe.failing = !whole;
        return;
    }
    pipe.failing = true;
    const std::string text = "Cannot write the log " + (pipe.path.empty() ? std::string("file") : pipe.path) + ": " +
                             std::strerror(error) + "; its lines are lost\n";
    const int fd = fileno(stderr);
    if (fd >= 0 && fd != fileno(pipe.file) && ::write(fd, text.data(), text.size()) < 0) {
        // nowhere left to say it
    }
}

// A file not opened for appending would go on at its old offset and leave a hole.
void continueAtEnd(FILE* file, off_t end) {
    const int fd = fileno(file);
    if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_APPEND)) return;
    std::fseek(file, end, SEEK_SET);
}

}  // namespace

CLog::CLog(TLogSubSys subsystem) : subsystem_(subsystem) {}

CLog::~CLog() {
    if (!used_ || !Enabled(subsystem_, level_)) return;
    try {
        std::string line = timestamp();
        line += ' ';
        line += LevelNames[level_];
        line += ' ';
        appendEscaped(line, stream_.view());
        line += '\n';
        Pipe& pipe = state().pipes[subsystem_];
        std::lock_guard guard(pipe.lock);
        if (!pipe.file) return;
        const ByteLock writing(sharedFd(pipe), WriteLockByte, F_WRLCK);
        FileEnd end;
        if (pipe.checksEnd) {
            std::fflush(pipe.file);
            end = fileEnd(fileno(pipe.file), pipe.end, pipe.othersWrite);
            pipe.othersWrite = end.moved;
            if (end.insideLine) line.insert(0, 1, '\n');
        }
        const size_t written = writeLine(pipe.file, line);
        const int error = errno;
        const bool whole = written == line.size();
        pipe.end = whole && end.size >= 0 ? end.size + static_cast<off_t>(written) : -1;
        noteWrite(pipe, whole, error);
    } catch (...) {
        // A line that cannot be built is lost; logging never ends the process.
    }
}

std::ostringstream& CLog::Get(TLogLevel level, TLogSubSys subsystem) {
    level_ = level;
    subsystem_ = subsystem;
    used_ = true;
    return stream_;
}

bool CLog::Init(std::string folder) {
    if (folder.empty()) return true;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* CLog::SetPipe(TLogSubSys subsystem, FILE* file, std::string path) {
    if (!validSubSys(subsystem)) return nullptr;
    Pipe& pipe = state().pipes[subsystem];
    std::lock_guard guard(pipe.lock);
    return bind(pipe, file, false, std::move(path));
}

bool CLog::OpenPipe(TLogSubSys subsystem, const std::string& path, OpenMode mode) {
    if (!validSubSys(subsystem)) {
        errno = EINVAL;
        return false;
    }
    // Always appending, also after replacing: lines of other processes logging into the same
    // file are never overwritten. Readable where allowed, for fileEnd.
    const int flags = O_CREAT | O_CLOEXEC | O_APPEND | (mode == OpenMode::Replace ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), O_RDWR | flags, 0600);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags, 0600);
    FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    Pipe& pipe = state().pipes[subsystem];
    if (!file) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        std::lock_guard guard(pipe.lock);
        pipe.openFailure = path + ": " + std::strerror(error);
        errno = error;
        return false;
    }
    std::lock_guard guard(pipe.lock);
    bind(pipe, file, true, path);
    return true;
}

void CLog::CannotOpen(TLogSubSys subsystem, const std::string& reason) {
    if (!validSubSys(subsystem)) return;
    Pipe& pipe = state().pipes[subsystem];
    std::lock_guard guard(pipe.lock);
    bind(pipe, nullptr, false, "");
    pipe.openFailure = reason;
}

TLogLevel CLog::ReportingLevel(TLogSubSys subsystem) {
    if (!validSubSys(subsystem)) return logERROR;
    return static_cast<TLogLevel>(state().levels[subsystem].load(std::memory_order_relaxed));
}

bool CLog::ReportingLevel(TLogSubSys subsystem, TLogLevel level) {
    if (!validSubSys(subsystem) || !validLevel(level)) return false;
    state().levels[subsystem].store(level, std::memory_order_relaxed);
    return true;
}

bool CLog::Enabled(TLogSubSys subsystem, TLogLevel level) noexcept {
    return validSubSys(subsystem) && validLevel(level) &&
           state().levels[subsystem].load(std::memory_order_relaxed) >= level;
}

void CLog::Clear(TLogSubSys subsystem) {
    if (!validSubSys(subsystem)) return;
    Pipe& pipe = state().pipes[subsystem];
    std::lock_guard guard(pipe.lock);
    if (!pipe.file) return;
    std::fflush(pipe.file);
    const int fd = fileno(pipe.file);
    const ByteLock cutting(sharedFd(pipe), WriteLockByte, F_WRLCK);
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) return;
    continueAtEnd(pipe.file, 0);
    pipe.end = 0;
}

void CLog::Clear() {
    for (int s = 0; s < LogSubSysCount; ++s) Clear(static_cast<TLogSubSys>(s));
}

std::unique_ptr<LogRetriever> CLog::GetLogRetriever(TLogSubSys subsystem, int32_t maxEntries, Retrieval retrieval) {
    const bool clearing = retrieval == Retrieval::ReadAndClear;
    int fd = -1;
    off_t end = 0;
    if (validSubSys(subsystem)) {
        Pipe& pipe = state().pipes[subsystem];
        std::lock_guard guard(pipe.lock);
        if (!pipe.file && !pipe.openFailure.empty())
            throw std::runtime_error("The log " + SubSysToString(subsystem) +
                                     " could not be opened: " + pipe.openFailure);
        if (pipe.file) {
            std::fflush(pipe.file);
            fd = openForReading(pipe, clearing);
            if (fd < 0 && pipe.regular) throw std::runtime_error(unreadable(pipe, subsystem, clearing, errno));
            // Where the system cannot lock the file, reading goes on unclaimed.
            if (fd >= 0 && !lockByte(fd, ClaimByte, clearing ? F_WRLCK : F_RDLCK, false) &&
                (errno == EAGAIN || errno == EACCES)) {
                ::close(fd);
                throw std::runtime_error("The log " + SubSysToString(subsystem) + " is being read by another request");
            }
            struct stat st {};
            // Measured under the write lock: no line of another process is half in it.
            const ByteLock measuring(fd, WriteLockByte, F_RDLCK);
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                end = st.st_size;
            } else if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    // What is cleared afterwards is whole lines only: never half a line sent and deleted.
    if (clearing && fd >= 0) end = LogRetriever::endOfWholeLines(fd, end);
    const off_t begin = maxEntries < 0 || fd < 0 ? 0 : LogRetriever::startOfLastLines(fd, end, maxEntries);
    auto retriever = std::make_unique<LogRetriever>(fd, begin, end);
    if (clearing) retriever->keepForClearing(subsystem);
    return retriever;
}

bool CLog::ClearRetrieved(LogRetriever& retriever) {
    if (retriever.delivered_ == 0) return true;  // nothing handed out nor passed over
    if (!validSubSys(retriever.clears_)) return false;
    Pipe& pipe = state().pipes[retriever.clears_];
    std::lock_guard guard(pipe.lock);
    if (pipe.file) std::fflush(pipe.file);
    // Also excludes this process's writers of the file under another subsystem.
    const ByteLock cutting(retriever.fd_, WriteLockByte, F_WRLCK);
    if (!retriever.cutDelivered()) return false;
    // The subsystem's file, unless it was rebound meanwhile, goes on at the new end.
    struct stat cut {};
    struct stat bound {};
    const int writeFd = sharedFd(pipe);
    if (writeFd >= 0 && ::fstat(writeFd, &bound) == 0 && ::fstat(retriever.fd_, &cut) == 0 &&
        cut.st_dev == bound.st_dev && cut.st_ino == bound.st_ino)
        continueAtEnd(pipe.file, cut.st_size);
    return true;
}

TLogSubSys CLog::SubSysFromString(const std::string& name) {
    for (int s = 0; s < LogSubSysCount; ++s)
        if (name == SubSysNames[s]) return static_cast<TLogSubSys>(s);
    throw std::invalid_argument("Unknown log subsystem: " + name);
}

std::string CLog::SubSysToString(TLogSubSys subsystem) {
    return validSubSys(subsystem) ? SubSysNames[subsystem] : std::to_string(static_cast<int>(subsystem));
}

TLogLevel CLog::LevelFromString(const std::string& name) {
    for (int l = 0; l < LogLevelCount; ++l)
        if (name == LevelNames[l]) return static_cast<TLogLevel>(l);
    throw std::invalid_argument("Unknown log level: " + name);
}

std::string CLog::LevelToString(TLogLevel level) {
    return validLevel(level) ? LevelNames[level] : std::to_string(static_cast<int>(level));
}

namespace {
// The calling thread's id as text, asked of the system once per thread; a child made by fork asks
// again (its thread has an id of its own). Nothing to destroy: static destructors may still log.
thread_local char threadIdText[24];
}  // namespace

std::string CLog::ThreadId() {
    static const bool forkForgets = ::pthread_atfork(nullptr, nullptr, [] { threadIdText[0] = '\0'; }) == 0;
    (void)forkForgets;
    if (threadIdText[0] == '\0')
        std::snprintf(threadIdText, sizeof threadIdText, "%lx", static_cast<unsigned long>(::gettid()));
    return threadIdText;
}

std::string className(const char* typeName) {
    if (!typeName) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(typeName, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeName);
}

}  // namespace Vorm
