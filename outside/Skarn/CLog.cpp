#include "outside/Skarn/CLog.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <mutex>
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
    bool owned = false;  // opened by OpenPipe
    std::string path;
};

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
    return previous;
}

// Descriptor for reading the pipe's regular file back, or -1. Called under the pipe's lock.
int openForReading(const Pipe& pipe) {
    const int writeFd = fileno(pipe.file);
    if (writeFd >= 0) {
        struct stat st {};
        if (::fstat(writeFd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        // The same open file, also when the file was opened write-only or renamed.
        const std::string self = "/proc/self/fd/" + std::to_string(writeFd);
        return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (pipe.path.empty()) return -1;
    return ::open(pipe.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
        std::fwrite(line.data(), 1, line.size(), pipe.file);
        std::fflush(pipe.file);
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
    if (!validSubSys(subsystem)) return false;
    const bool append = mode == OpenMode::Append;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return false;
    FILE* file = ::fdopen(fd, append ? "a" : "w");
    if (!file) {
        ::close(fd);
        return false;
    }
    Pipe& pipe = state().pipes[subsystem];
    std::lock_guard guard(pipe.lock);
    bind(pipe, file, true, path);
    return true;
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
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) return;
    // A file not opened for appending would go on at its old offset and leave a hole.
    std::fseek(pipe.file, 0, SEEK_SET);
}

void CLog::Clear() {
    for (int s = 0; s < LogSubSysCount; ++s) Clear(static_cast<TLogSubSys>(s));
}

std::unique_ptr<LogRetriever> CLog::GetLogRetriever(TLogSubSys subsystem, int32_t maxEntries) {
    int fd = -1;
    off_t end = 0;
    if (validSubSys(subsystem)) {
        Pipe& pipe = state().pipes[subsystem];
        std::lock_guard guard(pipe.lock);
        if (pipe.file) {
            std::fflush(pipe.file);
            fd = openForReading(pipe);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                end = st.st_size;  // taken under the lock: whole lines only
            } else if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    const off_t begin = maxEntries < 0 || fd < 0 ? 0 : LogRetriever::startOfLastLines(fd, end, maxEntries);
    return std::make_unique<LogRetriever>(fd, begin, end);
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

std::string CLog::ThreadId() {
    char text[24];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(::gettid()));
    return text;
}

std::string className(const char* typeName) {
    if (!typeName) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(typeName, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeName);
}

}  // namespace Vorm
