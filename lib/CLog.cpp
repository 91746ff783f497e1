#include "lib/CLog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/LevelFilePath.h"
#include "platform/env/Environment.h"

namespace {

constexpr std::array<const char*, CLog::LevelCount> Tags{" ERROR  ", " WARN   ", " NOTICE ", " INFO   ",
                                                         " DEBUG  ", " DEBUG1 ", " DEBUG2 ", " DEBUG3 "};

constexpr std::array<const char*, CLog::SubsystemCount> SubsystemNames{
    "GENERAL", "APP",   "MODULE",   "CLL",        "COP",      "TSTRPRS", "COMPARAM", "COMMS", "VCI",  "VEHTX",
    "VEHRX",   "PRTCL", "PRTCLPHY", "PRTCLTRANS", "PRTCLAPP", "USER1",   "EXCEPT",   "DATA",  "TIMER"};

constexpr int64_t NeverReported = INT64_MIN / 2;

// Process-wide state. The level file's part is changed under the lock; statements read only the
// active table and the due time.
struct LogState {
    std::atomic<FILE*> stream{nullptr};
    bool supplied = false;
    std::mutex lock;
    std::string path;  // the level file as opened
    int fd = -1;
    dev_t dev = 0;  // identity of fd
    ino_t ino = 0;
    bool writable = false;
    int readOnlyError = 0;  // why a read-only file could not be opened for writing
    void* view = nullptr;
    // Failures to open, make or grow the file: reported once until the file is had again, tried
    // again from retryAt on (a file at the path that failed: only that one waits).
    bool reported = false;
    int64_t lastReport = NeverReported;
    int error = 0;
    int64_t retryAt = 0;
    // The file at the path that could not be opened; with its change time, as its inode number
    // may be reused once it is gone.
    bool failedKnown = false;
    dev_t failedDev = 0;
    ino_t failedIno = 0;
    timespec failedChange{};
    int growError = 0;  // why the last GrowLevelFile failed
};

LogState& state();

// A fork waits for a look on another thread to end, so that the child never finds the lock held
// by a thread it does not have.
void lockForFork() { state().lock.lock(); }
void unlockAfterFork() { state().lock.unlock(); }

LogState& state() {
    static LogState s;
    static const bool forkHandled = ::pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;
    (void)forkHandled;
    return s;
}

// Stores into the active table are allowed (a supplied table, or a level file mapped writable).
std::atomic<bool> storable{false};

int64_t coarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// A file shortened under its mapping (": > DEBUG.CFG" in another process) makes a read of the
// view fault with SIGBUS. The handler puts a private page of default levels in the view's place,
// so the reader carries on at WARN; the next look at the file maps it again once it is whole.
// The handler takes no lock, so a look on another thread may map the file at the view at any
// moment: the defaults are never written through the view, and detached is true whenever the
// view shows them (cleared before the file is mapped, set after the defaults are).
std::atomic<char*> faultView{nullptr};
std::atomic<bool> detached{false};
long viewPage = 4096;
struct sigaction previousBus {};

void fillDefaults(char* page) {
    auto* table = reinterpret_cast<int32_t*>(page);
    for (int i = 0; i < CLog::SubsystemCount; ++i) table[i] = CLog::WARN;
}

void lookAtNextStatement();

// A private page of defaults over the view; false when it cannot be had. The page is filled where
// nothing else is mapped, then moved over the view in one step.
bool detachView(char* view) {
    const auto size = static_cast<std::size_t>(viewPage);
    void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    fillDefaults(static_cast<char*>(page));
    if (::mremap(page, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, view) == MAP_FAILED) {
        ::munmap(page, size);
        return false;
    }
    detached.store(true);
    lookAtNextStatement();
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

bool whole(off_t size) { return static_cast<std::size_t>(size) >= CLog::LevelFileSize; }

// Writes all of bytes at offset; 0, or the error (ENOSPC for a write that stopped short).
int writeAll(int fd, const void* bytes, std::size_t size, off_t offset) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, at, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        at += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

// Grows a file cut short to a whole table: a partial last entry completed with zero bytes, so
// that the defaults appended after it start on an entry of their own, then entries of WARN. The
// bytes are appended at the end the file has when they are written, never at an offset seen
// before: a process that rewrites the file meanwhile keeps what it wrote (what it writes after
// lands over the appended bytes; what it wrote before stays ahead of them). 0, or the error that
// stopped it.
int growToWholeTable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    const off_t size = st.st_size;
    if (whole(size)) return 0;
    std::array<unsigned char, CLog::LevelFileSize + 4> bytes{};
    std::size_t count = size % 4 ? static_cast<std::size_t>(4 - size % 4) : 0;
    for (long i = static_cast<long>((size + 3) / 4); i < CLog::SubsystemCount; ++i, count += 4)
        bytes[count] = CLog::WARN;
    const unsigned char* at = bytes.data();
    while (count > 0) {
        iovec part{const_cast<unsigned char*>(at), count};
        const ssize_t n = ::pwritev2(fd, &part, 1, -1, RWF_APPEND);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a whole file of defaults at path: written under a temporary name beside it and linked
// into place, so that no process ever meets it short and a failure leaves nothing behind. A file
// another process made meanwhile is kept. 0, or the error.
int makeLevelFile(const std::string& path) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) return errno;
    std::array<unsigned char, CLog::LevelFileSize> defaults{};
    for (std::size_t i = 0; i < defaults.size(); i += 4) defaults[i] = CLog::WARN;
    int error = writeAll(fd, defaults.data(), defaults.size(), 0);
    ::close(fd);
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(temporary.c_str());
    return error;
}

struct Opened {
    int fd = -1;
    bool writable = false;
    int readOnlyError = 0;
    int error = 0;
};

// Opens path with access when it is a regular file (a symbolic link is followed to one), without
// blocking and without opening anything else: a FIFO would block the open, a device would take
// the growing writes. -1 with errno set otherwise: EISDIR for a folder, EINVAL for the rest.
int openRegularFile(const std::string& path, int access) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd == -1) return -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        ::close(fd);  // replaced between the two looks
    }
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
}

// Opens the level file, read/write where allowed, else read-only; a missing file is made first
// (and its folder).
Opened openLevelFile(const std::string& path) {
    Opened opened;
    for (int attempt = 0; attempt < 2; ++attempt) {
        opened.fd = openRegularFile(path, O_RDWR);
        if (opened.fd != -1) {
            opened.writable = true;
            return opened;
        }
        opened.error = errno;
        if (opened.error == EACCES || opened.error == EPERM || opened.error == EROFS) {
            opened.readOnlyError = opened.error;
            opened.fd = openRegularFile(path, O_RDONLY);
            opened.error = opened.fd == -1 ? errno : 0;
            return opened;
        }
        if (opened.error != ENOENT || attempt > 0) return opened;
        vorm::platform::createDirectories(DebugLevelFolder());
        if ((opened.error = makeLevelFile(path)) != 0) return opened;
    }
    return opened;
}

// A failure to open, make or grow the level file: written once until the file is had again,
// tried again after the retry interval.
void failed(LogState& s, int error, int64_t now) {
    s.error = error;
    s.retryAt = now + CLog::FileRetryInterval;
    // A file that comes and goes is still reported at most once a retry interval; a failure kept
    // quiet for that is reported at a later attempt.
    if (s.reported || now - s.lastReport < CLog::FileRetryInterval) return;
    s.reported = true;
    s.lastReport = now;
    std::cerr << "CLog failed to initialise - " << std::strerror(error) << std::endl;
}

void succeeded(LogState& s) {
    s.reported = false;
    s.error = 0;
    s.failedKnown = false;
}

}  // namespace

std::atomic<int32_t*> CLog::active_{nullptr};
std::atomic<int32_t*> CLog::quick_{nullptr};
std::atomic<int64_t> CLog::nextFileCheck_{0};

// The level file's follow-up, under the state's lock (except where marked).
struct CLogFileFollower {
    static void publish(int32_t* table) { CLog::active_.store(table, std::memory_order_release); }
    static void quick(int32_t* table) { CLog::quick_.store(table, std::memory_order_release); }
    // Sends statements that read table to a look first; no effect on another table. Lock-free.
    static void unquick(int32_t* table) {
        if (table) CLog::quick_.compare_exchange_strong(table, nullptr);
    }
    static void due(int64_t when) { CLog::nextFileCheck_.store(when, std::memory_order_relaxed); }
    static int64_t due() { return CLog::nextFileCheck_.load(std::memory_order_relaxed); }
    // The level file is due for a look now; no effect while a table is supplied. Lock-free.
    static void dueNow() {
        int64_t when = due();
        if (when != CLog::NoFileCheck) CLog::nextFileCheck_.compare_exchange_strong(when, 0);
    }
};

namespace {

// The level file's view while statements read it without a look.
std::atomic<int32_t*> followedView{nullptr};

// While the view shows defaults for a file cut short, every statement looks at the file, so that
// it reads whole again at once. Safe in the SIGBUS handler.
void lookAtNextStatement() {
    CLogFileFollower::due(0);
    CLogFileFollower::unquick(followedView.load());
}

// The follower: a thread that marks the level file due for a look one check interval after a
// look, so that statements read no clock. It sleeps without end while no look is made (a process
// that stops logging). It takes no lock, so a fork never finds one held by it.
std::atomic<int> lookMade{0};
std::atomic<bool> followerRunning{false};

[[noreturn]] void runFollower() {
    for (;;) {
        lookMade.wait(0);
        std::this_thread::sleep_for(std::chrono::nanoseconds(CLog::FileCheckInterval));
        lookMade.store(0);
        CLogFileFollower::dueNow();
        CLogFileFollower::unquick(followedView.load());
    }
}

// A child of fork has no follower: its next statement looks and starts one.
void forgetFollower() {
    followerRunning.store(false);
    lookMade.store(0);
    CLogFileFollower::dueNow();
    CLogFileFollower::unquick(followedView.load());
}

bool startFollower() {
    if (followerRunning.load()) return true;
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, forgetFollower) == 0;
    if (!forkHandled) return false;
    try {
        std::thread(runFollower).detach();
    } catch (const std::system_error&) {
        return false;  // statements read the clock meanwhile
    }
    followerRunning.store(true);
    return true;
}

// The levels of a level file that cannot be used (none could be opened or mapped yet).
int32_t* defaultLevels() {
    static int32_t table[CLog::SubsystemCount] = {};
    static const bool filled = [] {
        for (int32_t& level : table) level = CLog::WARN;
        return true;
    }();
    (void)filled;
    return table;
}

// After a look: statements read the view (or, without one, the defaults) without a look until the
// follower marks the next one due. Not while the view shows defaults for a file cut short, nor
// without a follower.
void readWithoutLooking(LogState& s) {
    auto* view = s.view ? static_cast<int32_t*>(s.view) : defaultLevels();
    if (detached.load() || !startFollower()) return;
    followedView.store(view);
    CLogFileFollower::quick(view);
    if (lookMade.exchange(1) == 0) lookMade.notify_one();
}

// Makes the view show the file as its length allows: the file's table once it is whole, else
// defaults; remap: the file is another one than the view shows. The view keeps its address, so
// a statement on another thread always reads a page.
void showFile(LogState& s, bool fileWhole, bool remap) {
    const int protection = s.writable ? PROT_READ | PROT_WRITE : PROT_READ;
    if (!s.view) {
        if (!fileWhole) return;
        void* view = ::mmap(nullptr, CLog::LevelFileSize, protection, MAP_SHARED, s.fd, 0);
        if (view == MAP_FAILED) return;
        s.view = view;
        guardView(static_cast<char*>(view));
        CLogFileFollower::publish(static_cast<int32_t*>(view));
    } else if (!fileWhole) {
        if (!detached.load()) detachView(static_cast<char*>(s.view));
    } else if (remap || detached.load()) {
        detached.store(false);
        if (::mmap(s.view, CLog::LevelFileSize, protection, MAP_SHARED | MAP_FIXED, s.fd, 0) == MAP_FAILED)
            detachView(static_cast<char*>(s.view));
    }
    storable.store(s.writable && !detached.load());
}

// Takes fd (just opened) as the level file: grown when short and writable, mapped in place of
// the file before.
void adopt(LogState& s, const Opened& opened, int64_t now) {
    struct stat st {};
    int growError = 0;
    if (::fstat(opened.fd, &st) == 0 && !whole(st.st_size) && opened.writable) {
        growError = growToWholeTable(opened.fd);
        ::fstat(opened.fd, &st);
    }
    const bool remap = s.fd != -1;
    if (s.fd != -1) ::close(s.fd);
    s.fd = opened.fd;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.writable = opened.writable;
    s.readOnlyError = opened.readOnlyError;
    const bool fileWhole = whole(st.st_size);
    showFile(s, fileWhole, remap);
    if (fileWhole)
        succeeded(s);
    else
        failed(s, growError ? growError : opened.readOnlyError ? opened.readOnlyError : EINVAL, now);
}

// One look at the level file: open it when it is not open, take a file that replaced it, follow
// its length. force: also before the retry time, and a missing file is made again.
void follow(LogState& s, int64_t now, bool force) {
    if (s.fd == -1) {
        if (!force && now < s.retryAt) return;
        s.path = DebugLevelFile().string();
        const Opened opened = openLevelFile(s.path);
        if (opened.fd == -1) return failed(s, opened.error, now);
        return adopt(s, opened, now);
    }
    struct stat st {};
    if (::stat(s.path.c_str(), &st) != 0) {
        // Gone (deleted, its folder moved): the levels stay as last mapped until a file is back.
        if (!force) return;
        const Opened opened = openLevelFile(s.path);
        if (opened.fd == -1) return failed(s, opened.error, now);
        return adopt(s, opened, now);
    }
    if (st.st_dev != s.dev || st.st_ino != s.ino) {
        const bool sameFailure = s.failedKnown && st.st_dev == s.failedDev && st.st_ino == s.failedIno &&
                                 st.st_ctim.tv_sec == s.failedChange.tv_sec &&
                                 st.st_ctim.tv_nsec == s.failedChange.tv_nsec;
        if (sameFailure && !force && now < s.retryAt) return;
        const Opened opened = openLevelFile(s.path);
        if (opened.fd == -1) {
            s.failedKnown = true;
            s.failedDev = st.st_dev;
            s.failedIno = st.st_ino;
            s.failedChange = st.st_ctim;
            return failed(s, opened.error, now);
        }
        return adopt(s, opened, now);
    }
    bool fileWhole = whole(st.st_size);
    if (!s.view && !fileWhole) {
        // Met short and could not grow it: tried again after the retry time.
        if (!force && now < s.retryAt) return;
        const int error = s.writable ? growToWholeTable(s.fd) : s.readOnlyError;
        if (error) return failed(s, error, now);
        fileWhole = true;
    }
    showFile(s, fileWhole, false);
    if (fileWhole && s.view) succeeded(s);
}

// Looks at the level file when due (or at once with force) and sets the next due time.
void followLevelFile(bool force) {
    if (!force) {
        const int64_t due = CLogFileFollower::due();
        if (due == INT64_MAX || coarseNow() < due) return;
    }
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.supplied) return;
    const int64_t now = coarseNow();
    if (!force && now < CLogFileFollower::due()) return;  // another thread has just looked
    follow(s, now, force);
    CLogFileFollower::due(s.fd == -1 ? s.retryAt : now + CLog::FileCheckInterval);
    if (detached.load())
        lookAtNextStatement();  // also when a fault detached it meanwhile
    else
        readWithoutLooking(s);
}

void unmapLocked(LogState& s) {
    followedView.store(nullptr);
    CLogFileFollower::quick(nullptr);
    CLogFileFollower::publish(nullptr);
    storable.store(false);
    faultView.store(nullptr);
    detached.store(false);
    if (s.view) ::munmap(s.view, CLog::LevelFileSize);
    s.view = nullptr;
    if (s.fd != -1) ::close(s.fd);
    s.fd = -1;
    s.path.clear();
    s.writable = false;
    s.readOnlyError = 0;
    s.reported = false;
    s.lastReport = NeverReported;
    s.error = 0;
    s.retryAt = 0;
    s.failedKnown = false;
    CLogFileFollower::due(0);
}

}  // namespace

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
    followLevelFile(false);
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
    followLevelFile(false);
    return active_.load() != nullptr;
}

bool CLog::GrowLevelFile() {
    LogState& s = state();
    followLevelFile(true);
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.supplied) return active_.load() != nullptr;
    s.growError = 0;
    if (s.view && s.writable && detached.load()) {
        // Cut short by another process: grown back, then mapped again.
        struct stat st {};
        if (::fstat(s.fd, &st) == 0 && !whole(st.st_size)) s.growError = growToWholeTable(s.fd);
        if (!s.growError) follow(s, coarseNow(), true);
    }
    if (!s.growError && (!s.view || detached.load())) s.growError = s.error ? s.error : EINVAL;
    if (!s.growError && !s.writable) s.growError = s.readOnlyError ? s.readOnlyError : EACCES;
    return s.growError == 0;
}

std::string CLog::LevelFileError() {
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.growError ? std::strerror(s.growError) : "";
}

bool CLog::StoreLevel(int subsystem, int level) {
    int32_t* table = active_.load(std::memory_order_acquire);
    if (!table || !storable.load() || subsystem < 0 || subsystem >= SubsystemCount) return false;
    std::atomic_ref<int32_t>(table[subsystem]).store(level, std::memory_order_relaxed);
    return true;
}

void CLog::UnmapLevelFile() {
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.supplied) unmapLocked(s);
}

void CLog::UseLevels(int* table) {
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.supplied) unmapLocked(s);
    s.supplied = true;
    static_assert(sizeof(int) == sizeof(int32_t));
    active_.store(reinterpret_cast<int32_t*>(table), std::memory_order_release);
    quick_.store(reinterpret_cast<int32_t*>(table), std::memory_order_release);
    storable.store(true);
    nextFileCheck_.store(NoFileCheck, std::memory_order_relaxed);
}

void CLog::ReleaseLevels() {
    LogState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.supplied) return;  // the level file stays as it is
    s.supplied = false;
    quick_.store(nullptr);
    active_.store(nullptr);
    storable.store(false);
    nextFileCheck_.store(0, std::memory_order_relaxed);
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
