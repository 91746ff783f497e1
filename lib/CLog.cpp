#include "lib/CLog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "lib/LevelFilePath.h"
#include "platform/env/Environment.h"

// The fault handler below and the helpers beside it set the flag that sends reads the slow way.
struct CLogLevelView {
    static constexpr std::atomic<bool>& defaultsInUse() { return CLog::defaultsInUse_; }
};

namespace {

constexpr std::array<const char*, CLog::LevelCount> Tags{" ERROR  ", " WARN   ", " NOTICE ", " INFO   ",
                                                         " DEBUG  ", " DEBUG1 ", " DEBUG2 ", " DEBUG3 "};

constexpr std::array<const char*, CLog::SubsystemCount> SubsystemNames{
    "GENERAL", "APP",   "MODULE",   "CLL",        "COP",      "TSTRPRS", "COMPARAM", "COMMS", "VCI",  "VEHTX",
    "VEHRX",   "PRTCL", "PRTCLPHY", "PRTCLTRANS", "PRTCLAPP", "USER1",   "EXCEPT",   "DATA",  "TIMER"};

// Process-wide state; no lock, as the statements of one process run their set-up on one thread.
struct LogState {
    std::atomic<FILE*> stream{nullptr};
    bool supplied = false;
    int fd = -1;
    bool mappable = false;  // the "mapping handle": the file holds a whole table
    void* view = nullptr;
};

LogState& state() {
    static LogState s;
    return s;
}

// A file shortened under its mapping (": > DEBUG.CFG" in another process) makes a read of the
// view fault with SIGBUS. The handler puts a private page of default levels in the view's place,
// so the reader carries on at WARN; the next level read or MapLevelFile maps the file again
// once it is whole.
std::atomic<char*> faultView{nullptr};
constinit std::atomic<bool>& detached = CLogLevelView::defaultsInUse();
long viewPage = 4096;
struct sigaction previousBus {};

void fillDefaults(char* page) {
    auto* table = reinterpret_cast<int32_t*>(page);
    for (int i = 0; i < CLog::SubsystemCount; ++i) table[i] = CLog::WARN;
}

// A private page of defaults over the view; false when it cannot be had.
bool detachView(char* view) {
    if (::mmap(view, static_cast<std::size_t>(viewPage), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
               -1, 0) == MAP_FAILED)
        return false;
    fillDefaults(view);
    detached.store(true);
    return true;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    char* view = faultView.load();
    const char* address = static_cast<const char*>(info->si_addr);
    if (view && address >= view && address < view + viewPage && detachView(view)) return;
    // Not the level table: whatever was there before handles it.
    if ((previousBus.sa_flags & SA_SIGINFO) && previousBus.sa_sigaction) {
        previousBus.sa_sigaction(signal, info, context);
    } else if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN) {
        previousBus.sa_handler(signal);
    } else {
        // The fault repeats when this returns, now with the default action.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &fallback, nullptr);
    }
}

void guardView(char* view) {
    static const bool installed = [] {
        viewPage = ::sysconf(_SC_PAGESIZE);
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousBus) == 0;
    }();
    (void)installed;
    detached.store(false);
    faultView.store(view);
}

long fileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Follows the file's length: defaults while it is shorter than a table, the file again once
// it is whole.
void followFileLength(LogState& s) {
    const long size = fileSize(s.fd);
    if (size < 0) return;
    char* view = static_cast<char*>(s.view);
    const bool whole = static_cast<std::size_t>(size) >= CLog::LevelFileSize;
    if (!whole && !detached.load()) {
        detachView(view);
    } else if (whole && detached.load() &&
               ::mmap(view, CLog::LevelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, s.fd, 0) != MAP_FAILED) {
        detached.store(false);
    }
}

// Completes a partial last entry with zero bytes, so that the defaults appended after it start
// on an entry of their own; false when the file's size is unknown or the bytes cannot be written.
bool padPartialEntry(int fd) {
    const long size = fileSize(fd);
    if (size < 0) return false;
    if (size % 4 == 0) return true;
    static const unsigned char zeros[4] = {};
    const std::size_t missing = static_cast<std::size_t>(4 - size % 4);
    return ::pwrite(fd, zeros, missing, size) == static_cast<ssize_t>(missing);
}

bool appendDefaults(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (::lseek(fd, 0, SEEK_END) < 0) return false;
    const long entries = static_cast<long>(st.st_size / 4);
    static const unsigned char one[4] = {1, 0, 0, 0};
    for (long i = entries; i < CLog::SubsystemCount; ++i)
        if (::write(fd, one, sizeof one) != static_cast<ssize_t>(sizeof one)) break;
    // A view past the end of the file would fault: map only a file that holds the whole table.
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<std::size_t>(st.st_size) >= CLog::LevelFileSize;
}

// The growth of a file cut short: whole entries first, then the defaults; true when the file
// holds a whole table.
bool growToWholeTable(int fd) { return padPartialEntry(fd) && appendDefaults(fd); }

// Opens the level file, creating it and its folder when missing; -1 (reported on standard
// error) when it cannot be had.
int openLevelFile() {
    vorm::platform::createDirectories(DebugLevelFolder());
    const std::string file = DebugLevelFile().string();
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd == -1) fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1) std::cerr << "CLog failed to initialise - " << std::strerror(errno) << std::endl;
    return fd;
}

}  // namespace

std::atomic<int32_t*> CLog::active_{nullptr};
std::atomic<bool> CLog::defaultsInUse_{false};

CLog::CLog(FILE* stream) {
    FILE* none = nullptr;
    state().stream.compare_exchange_strong(none, stream);
}

CLog::~CLog() {
    line_ << '\n';
    if (FILE* out = state().stream.load()) {
        std::fprintf(out, "%s", line_.str().c_str());
        std::fflush(out);
    }
}

std::ostream& CLog::Prefix(int level, int /*subsystem*/) {
    if (LevelsAvailable()) line_ << Timestamp() << LevelName(level);
    return line_;
}

bool CLog::LevelsAvailable() {
    if (!state().supplied) return MapLevelFile();
    return active_.load() != nullptr;
}

int CLog::GetLevelSlow(int subsystem) {
    if (subsystem < 0 || subsystem >= SubsystemCount) return WARN;
    if (!state().supplied) MapLevelFile();
    int32_t* table = active_.load(std::memory_order_acquire);
    if (!table) return WARN;
    return std::atomic_ref<int32_t>(table[subsystem]).load(std::memory_order_relaxed);
}

std::string CLog::LevelName(int level) {
    if (level < 0 || level >= LevelCount) return "Invalid Level";
    return Tags[level];
}

std::string CLog::SubsystemName(int subsystem) {
    if (subsystem < 0 || subsystem >= SubsystemCount) return "Invalid SubSys";
    return SubsystemNames[subsystem];
}

int CLog::LevelFromName(const std::string& name) {
    for (int level = 0; level < LevelCount; ++level)
        if (std::string_view(Tags[level]).find(name) != std::string_view::npos) return level;
    CLOG_LINE(WARN, GENERAL, __FILE__) << "Unknown logging level '" << name << "'. Using DEBUG level as default.";
    return DEBUG;
}

int CLog::SubsystemFromName(const std::string& name) {
    for (int subsystem = 0; subsystem < SubsystemCount; ++subsystem)
        if (name == SubsystemNames[subsystem]) return subsystem;
    CLOG_LINE(WARN, GENERAL, __FILE__) << "Unknown subsystem '" << name << "'. Using GENERAL subsystem as default.";
    return GENERAL;
}

std::string CLog::Timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(now.tv_nsec / 1000000));
    return text;
}

bool CLog::MapLevelFile() {
    LogState& s = state();
    if (s.fd == -1) {
        const int fd = openLevelFile();
        if (fd == -1) return false;
        s.fd = fd;
        s.mappable = growToWholeTable(fd);
    }
    if (s.mappable && !s.view) {
        void* view = ::mmap(nullptr, LevelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
        if (view != MAP_FAILED) {
            s.view = view;
            guardView(static_cast<char*>(view));
            active_.store(static_cast<int32_t*>(view), std::memory_order_release);
        }
    } else if (s.view) {
        followFileLength(s);
    }
    return active_.load() != nullptr;
}

bool CLog::GrowLevelFile() {
    LogState& s = state();
    if (!MapLevelFile()) return false;
    if (s.supplied || !s.view) return true;
    if (static_cast<std::size_t>(fileSize(s.fd)) < LevelFileSize) growToWholeTable(s.fd);
    followFileLength(s);
    return !detached.load();
}

bool CLog::StoreLevel(int subsystem, int level) {
    int32_t* table = active_.load(std::memory_order_acquire);
    if (!table || subsystem < 0 || subsystem >= SubsystemCount) return false;
    std::atomic_ref<int32_t>(table[subsystem]).store(level, std::memory_order_relaxed);
    return true;
}

void CLog::UnmapLevelFile() {
    LogState& s = state();
    if (s.supplied) return;
    active_.store(nullptr);
    faultView.store(nullptr);
    detached.store(false);
    if (s.view) ::munmap(s.view, LevelFileSize);
    s.view = nullptr;
    s.mappable = false;
    if (s.fd != -1) ::close(s.fd);
    s.fd = -1;
}

void CLog::UseLevels(int* table) {
    UnmapLevelFile();
    state().supplied = true;
    static_assert(sizeof(int) == sizeof(int32_t));
    active_.store(reinterpret_cast<int32_t*>(table), std::memory_order_release);
}

void CLog::ReleaseLevels() {
    state().supplied = false;
    active_.store(nullptr);
}

FILE* CLog::SetStream(FILE* stream) { return state().stream.exchange(stream); }

unsigned long CLog::ThreadId() { return static_cast<unsigned long>(::gettid()); }

std::string CLog::ClassOrigin(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return std::string("class ") + (status == 0 && name ? name.get() : type.name());
}

std::string CLog::FunctionName(const char* prettyFunction) {
    // "int A::f(int)" -> "A::f": the name ends at the parameter list's "(" and starts after the
    // last blank outside template brackets before it.
    const std::string_view text(prettyFunction);
    std::size_t end = text.size();
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with("operator")) {
            // The operator's symbol is part of the name: "operator<<", "operator()".
            i += 8;
            if (text.substr(i).starts_with("()")) ++i;
            while (i + 1 < text.size() && text[i + 1] != '(') ++i;
            continue;
        }
        const char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            end = i;
            break;
        }
    }
    std::size_t begin = 0;
    depth = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            begin = i + 1;
    }
    return std::string(text.substr(begin, end - begin));
}
