#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/CHex.h"
#include "lib/CLog.h"
#include "lib/tests/LogCapture.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::LogCapture;
// A class member logs with its class as the origin.
class LogProbe {
public:
    virtual ~LogProbe() = default;
    int Say(const std::string& text) {
        CLOG(CLog::DEBUG, CLog::DATA) << text;
        return __LINE__ - 1;
    }
};

std::vector<int32_t> readLevels(const std::filesystem::path& file) {
    const std::string bytes = vormtest::readFile(file);
    std::vector<int32_t> levels(bytes.size() / 4);
    std::memcpy(levels.data(), bytes.data(), levels.size() * 4);
    return levels;
}

void writeEntry(const std::filesystem::path& file, int index, int32_t value) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, 4, index * 4), 4);
    ::close(fd);
}

// Runs body in a child process and waits for it; the child's exit code.
template <class Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child forked at once that runs body only when told to, for a process that starts threads
// before the child's turn: a thread that is starting may hold the sanitizer allocator's locks,
// and a child forked then waits for them without end. Told never, the child ends unrun.
class ChildOnCall {
public:
    template <class Body>
    explicit ChildOnCall(Body body) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char go = 0;
            if (::read(fds[0], &go, 1) != 1) ::_exit(1);
            body();
            ::_exit(0);
        }
        ::close(fds[0]);
        go_ = fds[1];
    }
    ~ChildOnCall() {
        if (go_ >= 0) ::close(go_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ChildOnCall(const ChildOnCall&) = delete;
    ChildOnCall& operator=(const ChildOnCall&) = delete;

    // Lets the body run; false when the child could not be made.
    bool go() { return pid_ > 0 && ::write(go_, "g", 1) == 1; }
    // True once the child has ended (it is reaped then); with wait, waits for that.
    bool ended(bool wait = false) {
        if (pid_ > 0) {
            const pid_t done = ::waitpid(pid_, &status_, wait ? 0 : WNOHANG);
            if (done != 0) pid_ = done == pid_ ? 0 : -1;
        }
        return pid_ <= 0;
    }
    // Once it has ended: its exit code as inChild gives it; -1 when it was never made or waited for.
    int code() const {
        if (pid_ != 0) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    // Runs the body and waits for the child: its code.
    int run() { return go() && ended(true) ? code() : -1; }

private:
    pid_t pid_ = -1;  // 0 once reaped
    int go_ = -1;
    int status_ = 0;
};

std::string paddedThreadId() {
    char text[32];
    std::snprintf(text, sizeof text, "%5lx", CLog::ThreadId());
    return text;
}

bool levelFileMapped() { return vormtest::readFile("/proc/self/maps").find("DEBUG.CFG") != std::string::npos; }

// "hh:mm:ss.mmm" at the start of a line.
bool startsWithTime(const std::string& line) {
    const std::string_view shape = "00:00:00.000";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = shape[i] == '0';
        if (digit != (std::isdigit(static_cast<unsigned char>(line[i])) != 0)) return false;
        if (!digit && line[i] != shape[i]) return false;
    }
    return true;
}

TEST(CLogLevelFile, FirstStatementCreatesTheFileAndOnlyErrorAndWarnPass) {
    LogCapture log;
    ASSERT_FALSE(std::filesystem::exists(log.levelFile()));
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden";
    CLOG_FILE(CLog::INFO, CLog::GENERAL) << "hidden too";
    CLOG_FILE(CLog::WARN, CLog::GENERAL) << "warned";
    const int line = __LINE__ - 1;
    CLOG_FILE(CLog::ERROR, CLog::TIMER) << "failed";

    EXPECT_EQ(std::filesystem::file_size(log.levelFile()), 76u);
    EXPECT_EQ(std::filesystem::status(log.levelFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(readLevels(log.levelFile()), std::vector<int32_t>(19, 1));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(startsWithTime(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(12), " WARN   " + paddedThreadId() + ":" + __FILE__ + ":" + std::to_string(line) + ":" +
                                       CLog::FunctionName(__PRETTY_FUNCTION__) + ":warned");
    EXPECT_NE(lines[1].find(" ERROR  "), std::string::npos);
}

TEST(CLogLevelFile, LevelWrittenByAnotherProcessAppliesAtTheNextStatement) {
    LogCapture log;
    LogProbe probe;
    probe.Say("before");
    EXPECT_EQ(log.text(), "");

    const auto file = log.levelFile();
    EXPECT_EQ(inChild([&] { writeEntry(file, CLog::DATA, 4); }), 0);
    const int line = probe.Say("after");

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(startsWithTime(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(12), " DEBUG  " + paddedThreadId() + ":class (anonymous namespace)::LogProbe:" +
                                       std::to_string(line) + ":{anonymous}::LogProbe::Say:after");
    EXPECT_EQ(CLog::GetLevel(CLog::DATA), 4);
}

TEST(CLogLevelFile, NegativeEntrySilencesEvenErrorAndHighEntryPassesAll) {
    LogCapture log;
    EXPECT_EQ(CLog::GetLevel(CLog::APP), 1);
    writeEntry(log.levelFile(), CLog::APP, -1);
    writeEntry(log.levelFile(), CLog::VCI, 7);
    CLOG_FILE(CLog::ERROR, CLog::APP) << "silenced";
    CLOG_FILE(CLog::DEBUG3, CLog::VCI) << "passes";
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" DEBUG3 "), std::string::npos);
}

TEST(CLogLevelFile, UncreatableFileReportsAndLogsWithoutTimeAndTag) {
    LogCapture log;
    // The folder path is taken by a regular file, which holds for root as well.
    vormtest::writeFile(log.folder() / "appdata" / "Harlund", "not a folder");
    testing::internal::CaptureStderr();
    CLOG_FILE(CLog::ERROR, CLog::GENERAL) << "e";
    CLOG_FILE(CLog::WARN, CLog::GENERAL) << "w";
    CLOG_FILE(CLog::NOTICE, CLog::GENERAL) << "n";
    const std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_NE(stderrText.find("CLog failed to initialise - Not a directory\n"), std::string::npos);
    EXPECT_FALSE(CLog::LevelsAvailable());
    EXPECT_EQ(CLog::GetLevel(CLog::GENERAL), CLog::WARN);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(paddedThreadId() + ":" + __FILE__ + ":", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(":w"));
}

TEST(CLogLevelFile, ShortFileGrowsAtItsEndAndIsMappedOnceWhole) {
    LogCapture log;
    std::filesystem::create_directories(log.levelFile().parent_path());
    vormtest::writeFile(log.levelFile(), std::string("\x02\x00\x00\x00\x03\x00\x00\x00\x05\x00", 10));
    EXPECT_EQ(CLog::GetLevel(CLog::GENERAL), 2);
    EXPECT_EQ(CLog::GetLevel(CLog::APP), 3);
    // The partial entry is completed with zero bytes, so the defaults start on an entry of their
    // own and every entry reads as a level.
    EXPECT_EQ(CLog::GetLevel(CLog::MODULE), 5);
    for (int subsystem = CLog::MODULE + 1; subsystem < CLog::SubsystemCount; ++subsystem)
        EXPECT_EQ(CLog::GetLevel(subsystem), CLog::WARN) << subsystem;
    EXPECT_EQ(std::filesystem::file_size(log.levelFile()), 76u);
}

TEST(CLogLevelFile, FileThatCannotGrowIsNotMapped) {
    LogCapture log;
    std::filesystem::create_directories(log.levelFile().parent_path());
    vormtest::writeFile(log.levelFile(), std::string(8, '\x01'));
    const auto file = log.levelFile();
    // A size limit makes the appends fail: the level file stays short and must not be mapped.
    EXPECT_EQ(inChild([&] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{40, 40};
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  if (CLog::LevelsAvailable()) ::_exit(1);
                  if (CLog::GetLevel(CLog::TIMER) != CLog::WARN) ::_exit(2);
                  CLOG_FILE(CLog::WARN, CLog::TIMER) << "no table";
              }),
              0);
    EXPECT_LT(std::filesystem::file_size(file), 76u);
}

TEST(CLogLevelFile, FileCutShortReadsDefaultsUntilItIsWholeAgain) {
    LogCapture log;
    ASSERT_TRUE(CLog::LevelsAvailable());
    const auto file = log.levelFile();
    std::string whole(76, '\0');
    for (int i = 0; i < CLog::SubsystemCount; ++i) whole[i * 4] = 1;
    whole[CLog::DATA * 4] = 5;
    // The child maps the file, then it is cut under the mapping; a fault ends the child with SIGBUS.
    EXPECT_EQ(inChild([&] {
                  ::_exit([&] {
                      writeEntry(file, CLog::DATA, 4);
                      if (CLog::GetLevel(CLog::DATA) != 4) return 1;
                      if (::truncate(file.c_str(), 0) != 0) return 2;
                      if (CLog::GetLevel(CLog::DATA) != CLog::WARN) return 3;
                      CLOG_FILE(CLog::WARN, CLog::DATA) << "cut";
                      CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden";
                      // The file is looked at again within the check interval.
                      vormtest::writeFile(file, whole);
                      if (!vormtest::waitFor([] { return CLog::LevelsAvailable() && CLog::GetLevel(CLog::DATA) == 5; }))
                          return 4;
                      // Cut to a part of a table: the part left does not count either.
                      if (::truncate(file.c_str(), 10) != 0) return 5;
                      if (!vormtest::waitFor(
                              [] { return CLog::LevelsAvailable() && CLog::GetLevel(CLog::DATA) == CLog::WARN; }))
                          return 6;
                      if (CLog::GetLevel(CLog::GENERAL) != CLog::WARN) return 7;
                      // Growing it back (as the level tool does) makes a store reach the file.
                      if (::truncate(file.c_str(), 0) != 0) return 8;
                      if (!CLog::GrowLevelFile() || !CLog::StoreLevel(CLog::COMMS, 6)) return 9;
                      return 0;
                  }());
              }),
              0);
    std::vector<int32_t> expected(19, 1);
    expected[CLog::COMMS] = 6;
    EXPECT_EQ(readLevels(file), expected);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(":cut")) << lines[0];
}

// Another process cuts the level file while this one runs, and the level tool grows it back
// and stores a new level; this process's statements are filtered, or one is written meanwhile.
struct CutAndRegrow {
    const char* name;
    off_t cutTo;
    bool lineWrittenWhileCut;
    bool toolStartsAfterCut;  // else it had the file mapped before the cut
    std::vector<int32_t> levelsAfter;
};

void PrintTo(const CutAndRegrow& param, std::ostream* out) { *out << param.name; }

std::vector<int32_t> levelsWith(std::initializer_list<std::pair<int, int32_t>> entries) {
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::WARN);
    for (const auto& [subsystem, level] : entries) levels[subsystem] = level;
    return levels;
}

class CLogCutAndRegrow : public testing::TestWithParam<CutAndRegrow> {};

TEST_P(CLogCutAndRegrow, NewLevelAppliesAtTheNextStatementAndEveryEntryReadsAsALevel) {
    const CutAndRegrow& param = GetParam();
    LogCapture log;
    ASSERT_TRUE(CLog::LevelsAvailable());
    const auto file = log.levelFile();
    // GENERAL and APP lie whole in the first 10 bytes, MODULE's low half as well.
    writeEntry(file, CLog::GENERAL, 2);
    writeEntry(file, CLog::APP, 3);
    writeEntry(file, CLog::MODULE, 5);
    LogProbe probe;
    probe.Say("before");

    EXPECT_EQ(inChild([&] { ::_exit(::truncate(file.c_str(), param.cutTo) == 0 ? 0 : 1); }), 0);
    probe.Say("while cut");
    if (param.lineWrittenWhileCut) {
        CLOG_FILE(CLog::WARN, CLog::GENERAL) << "cut";
    }
    probe.Say("still cut");

    // The level tool, as it stores a level: it grows the file, then writes the entry.
    EXPECT_EQ(inChild([&] {
                  if (param.toolStartsAfterCut) CLog::UnmapLevelFile();
                  ::_exit(CLog::GrowLevelFile() && CLog::StoreLevel(CLog::DATA, 4) ? 0 : 1);
              }),
              0);
    const int line = probe.Say("after");

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), param.lineWrittenWhileCut ? 2u : 1u) << log.text();
    if (param.lineWrittenWhileCut) {
        EXPECT_TRUE(lines[0].ends_with(":cut")) << lines[0];
    }
    EXPECT_TRUE(lines.back().ends_with(":" + std::to_string(line) + ":{anonymous}::LogProbe::Say:after"))
        << lines.back();
    EXPECT_NE(lines.back().find(" DEBUG  "), std::string::npos) << lines.back();
    std::vector<int32_t> seen;
    for (int subsystem = 0; subsystem < CLog::SubsystemCount; ++subsystem) seen.push_back(CLog::GetLevel(subsystem));
    EXPECT_EQ(seen, param.levelsAfter);
    EXPECT_EQ(readLevels(file), param.levelsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    CLogLevelFile, CLogCutAndRegrow,
    testing::Values(CutAndRegrow{"EmptiedFilteredOnly", 0, false, true, levelsWith({{CLog::DATA, 4}})},
                    CutAndRegrow{"EmptiedLineWritten", 0, true, false, levelsWith({{CLog::DATA, 4}})},
                    // The part of MODULE left over is completed, so it reads 5 again.
                    CutAndRegrow{"PartialFilteredOnly", 10, false, true,
                                 levelsWith({{CLog::GENERAL, 2}, {CLog::APP, 3}, {CLog::MODULE, 5}, {CLog::DATA, 4}})},
                    CutAndRegrow{"PartialLineWritten", 10, true, false,
                                 levelsWith({{CLog::GENERAL, 2}, {CLog::APP, 3}, {CLog::MODULE, 5}, {CLog::DATA, 4}})}),
    [](const testing::TestParamInfo<CutAndRegrow>& info) { return std::string(info.param.name); });

// The level file as bytes: entry i = levels[i], cut or lengthened to size.
std::string tableBytes(const std::vector<int32_t>& levels, std::size_t size = CLog::LevelFileSize) {
    std::string bytes(levels.size() * 4, '\0');
    std::memcpy(bytes.data(), levels.data(), bytes.size());
    bytes.resize(size, '\x01');
    return bytes;
}

std::vector<int32_t> levelsSeen() {
    std::vector<int32_t> seen;
    for (int subsystem = 0; subsystem < CLog::SubsystemCount; ++subsystem) seen.push_back(CLog::GetLevel(subsystem));
    return seen;
}

// Waits until this process reads levels, watching that every read is a level (0 to 7).
bool seesLevels(const std::vector<int32_t>& levels, bool* onlyLevels = nullptr) {
    return vormtest::waitFor([&] {
        const auto seen = levelsSeen();
        for (int32_t level : seen)
            if (onlyLevels && (level < 0 || level >= CLog::LevelCount)) *onlyLevels = false;
        return seen == levels;
    });
}

// Takes away the powers that let root pass file permissions, so that a read-only file is one.
void actAsUser() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
    ::syscall(SYS_capset, &header, data);
}

// Runs body (its result the exit code) in a child process whose standard error goes to a file.
// A child that hangs is killed at the deadline (code -1).
struct ChildRun {
    int code;  // -1: did not end in time
    std::string errors;
};
// The child leads a process group of its own: one that does not end in time is killed with every
// process it started, so that none keeps the test's output open.
template <class Body>
ChildRun runningProcess(const std::filesystem::path& errorsFile, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fd = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::_exit(body());
    }
    ::setpgid(pid, pid);
    int status = 0;
    if (!vormtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return {-1, vormtest::readFile(errorsFile)};
    }
    ::kill(-pid, SIGKILL);  // whatever the child left running
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), vormtest::readFile(errorsFile)};
}

// Bytes this process (and its children reaped) gave to write calls; -1 when the kernel does not say.
long bytesWritten() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long value = 0;
        if (!(io >> value)) break;
        if (key == "wchar:") return value;
    }
    return -1;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// Another process puts a new level file in place of the one this process has mapped.
struct Replacement {
    const char* name;
    void (*replace)(const std::filesystem::path& file, const std::string& bytes);
};

void PrintTo(const Replacement& param, std::ostream* out) { *out << param.name; }

const Replacement Replacements[] = {
    {"RenameOver",
     [](const std::filesystem::path& file, const std::string& bytes) {
         vormtest::writeFile(file.string() + ".new", bytes);
         std::filesystem::rename(file.string() + ".new", file);
     }},
    {"DeleteAndMakeAgain",
     [](const std::filesystem::path& file, const std::string& bytes) {
         std::filesystem::remove(file);
         vormtest::writeFile(file, bytes);
     }},
    // A copy tool: the name is free a moment, then the file grows from nothing.
    {"DeleteAndCopyInPieces",
     [](const std::filesystem::path& file, const std::string& bytes) {
         std::filesystem::remove(file);
         const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         for (std::size_t at = 0; at < bytes.size(); at += 12)
             if (::pwrite(fd, bytes.data() + at, std::min<std::size_t>(12, bytes.size() - at), at) < 0) break;
         ::close(fd);
     }},
    {"RenameOverReadOnly",
     [](const std::filesystem::path& file, const std::string& bytes) {
         vormtest::writeFile(file.string() + ".new", bytes);
         std::filesystem::permissions(file.string() + ".new", std::filesystem::perms::owner_read);
         std::filesystem::rename(file.string() + ".new", file);
     }},
};

class CLogReplacedFile : public testing::TestWithParam<Replacement> {};

TEST_P(CLogReplacedFile, RunningProcessTakesTheNewFileWithinTheCheckInterval) {
    LogCapture log;
    const auto file = log.levelFile();
    const auto errors = log.folder() / "errors";
    std::vector<int32_t> before(CLog::SubsystemCount, CLog::WARN);
    before[CLog::DATA] = CLog::INFO;
    std::vector<int32_t> after(CLog::SubsystemCount, CLog::NOTICE);
    after[CLog::DATA] = CLog::DEBUG;
    after[CLog::COMMS] = CLog::DEBUG2;
    vormtest::writeFile(file, tableBytes(before));
    const ChildRun run = runningProcess(errors, [&] {
        actAsUser();
        // Forked before the first statement starts a thread.
        ChildOnCall replacer([&] { GetParam().replace(file, tableBytes(after)); });
        LogProbe probe;
        if (CLog::GetLevel(CLog::DATA) != CLog::INFO) return 1;
        probe.Say("hidden");
        if (replacer.run() != 0) return 2;
        bool onlyLevels = true;
        if (!seesLevels(after, &onlyLevels)) return 3;
        if (!onlyLevels) return 4;
        probe.Say("written");
        // The old file is let go: only the one at the path is mapped.
        const std::string maps = vormtest::readFile("/proc/self/maps");
        if (maps.find("DEBUG.CFG (deleted)") != std::string::npos || maps.find("DEBUG.CFG") == std::string::npos)
            return 5;
        return 0;
    });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.errors, "");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_TRUE(lines[0].ends_with(":written")) << lines[0];
    EXPECT_NE(lines[0].find(" DEBUG  "), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogReplacedFile, testing::ValuesIn(Replacements),
                         [](const testing::TestParamInfo<Replacement>& info) { return std::string(info.param.name); });

// A process forked from one that follows the level file follows it on its own.
TEST(CLogLevelFile, ChildOfAFollowingProcessFollowsTheFile) {
    LogCapture log;
    const auto file = log.levelFile();
    ASSERT_TRUE(CLog::LevelsAvailable());
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden";
    std::vector<int32_t> after(CLog::SubsystemCount, CLog::NOTICE);
    after[CLog::DATA] = CLog::DEBUG;
    for (const Replacement& replacement : Replacements) {
        SCOPED_TRACE(replacement.name);
        EXPECT_EQ(inChild([&] {
                      ::_exit([&] {
                          if (inChild([&] { replacement.replace(file, tableBytes(after)); }) != 0) return 1;
                          return seesLevels(after) ? 0 : 2;
                      }());
                  }),
                  0);
        EXPECT_TRUE(seesLevels(after));
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        vormtest::writeFile(file, tableBytes(std::vector<int32_t>(CLog::SubsystemCount, CLog::WARN)));
    }
    EXPECT_EQ(log.text(), "");
}

// A process forks while another of its threads looks at the level file (a level tool's thread):
// each child makes statements, sees a level stored by its parent and stores one of its own.
TEST(CLogLevelFile, ChildForkedWhileAnotherThreadLooksLogsAndStores) {
    LogCapture log;
    const auto file = log.levelFile();
    ASSERT_TRUE(CLog::LevelsAvailable());
    std::atomic<bool> stop{false};
    std::atomic<long> looks{0};
    std::thread tool([&] {
        while (!stop.load()) {
            (void)CLog::GrowLevelFile();
            looks.fetch_add(1);
        }
    });
    constexpr int Children = 20;
    int hung = 0;
    for (int child = 0; child < Children && hung == 0; ++child) {
        const long from = looks.load();
        ASSERT_TRUE(vormtest::waitFor([&] { return looks.load() > from; }));
        ASSERT_TRUE(CLog::StoreLevel(CLog::DATA, CLog::DEBUG + child % 3));
        const ChildRun run = runningProcess(log.folder() / "errors", [&] {
            CLOG_FILE(CLog::DEBUG3, CLog::DATA) << "hidden";
            if (CLog::GetLevel(CLog::DATA) != CLog::DEBUG + child % 3) return 1;
            return CLog::GrowLevelFile() && CLog::StoreLevel(CLog::APP, CLog::INFO) ? 0 : 2;
        });
        EXPECT_EQ(run.code, 0) << "child " << child << run.errors;
        if (run.code == -1) ++hung;
        EXPECT_EQ(readLevels(file).at(CLog::APP), CLog::INFO);
        ASSERT_TRUE(CLog::StoreLevel(CLog::APP, CLog::WARN));
    }
    stop = true;
    tool.join();
    EXPECT_EQ(log.text(), "");
}

// Another process cuts the file to each size, then the level tool grows it back and stores a
// level: entries past the cut read WARN within the check interval, every read is a level, the
// entries left and the new level apply once it is whole.
TEST(CLogLevelFile, CutToEachSizeReadsWarnPastTheCutAndTheToolsLevelOnceRegrown) {
    LogCapture log;
    const auto file = log.levelFile();
    const std::vector<int32_t> levels(CLog::SubsystemCount, CLog::INFO);
    const std::vector<int32_t> warn(CLog::SubsystemCount, CLog::WARN);
    ASSERT_TRUE(CLog::LevelsAvailable());
    for (std::size_t size = 0; size < 80; ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size));
        vormtest::writeFile(file, tableBytes(levels, 80));
        bool onlyLevels = true;
        ASSERT_TRUE(seesLevels(levels, &onlyLevels));
        EXPECT_EQ(inChild([&] { ::_exit(::truncate(file.c_str(), static_cast<off_t>(size)) == 0 ? 0 : 1); }), 0);
        EXPECT_TRUE(seesLevels(size < CLog::LevelFileSize ? warn : levels, &onlyLevels))
            << testing::PrintToString(levelsSeen());
        EXPECT_EQ(inChild([&] { ::_exit(CLog::GrowLevelFile() && CLog::StoreLevel(CLog::DATA, CLog::DEBUG) ? 0 : 1); }),
                  0);
        // An entry of which a byte is left keeps its level (the low byte); the rest are defaults.
        std::vector<int32_t> regrown = levels;
        for (std::size_t i = 0; i < regrown.size(); ++i)
            if (i * 4 >= size) regrown[i] = CLog::WARN;
        regrown[CLog::DATA] = CLog::DEBUG;
        EXPECT_TRUE(seesLevels(regrown, &onlyLevels)) << testing::PrintToString(levelsSeen());
        EXPECT_TRUE(onlyLevels);
        const auto onDisk = readLevels(file);
        EXPECT_EQ(std::vector<int32_t>(onDisk.begin(), onDisk.begin() + CLog::SubsystemCount), regrown);
    }
    EXPECT_EQ(log.text(), "");
}

// Threads make statements while the file under them is cut and written again in place, over and
// over: every read is a level, nothing is written into the file, and the levels last written
// apply once it stays whole.
TEST(CLogLevelFile, ThreadsReadingWhileTheFileChangesEndWithItsLevels) {
    LogCapture log;
    const auto file = log.levelFile();
    ASSERT_TRUE(CLog::LevelsAvailable());
    std::atomic<bool> stop{false};
    std::atomic<bool> onlyLevels{true};
    std::atomic<long> statements{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (int32_t level : levelsSeen())
                    if (level < 0 || level >= CLog::LevelCount) onlyLevels = false;
                CLOG_FILE(CLog::DEBUG3, CLog::DATA) << "hidden";
                statements.fetch_add(1);
            }
        });
    bool readersKeptUp = true;
    for (int round = 0; round < 300 && readersKeptUp; ++round) {
        // ERROR to NOTICE: the statements are never written.
        if (::truncate(file.c_str(), static_cast<off_t>(round % 4 * 20)) != 0) {
            ADD_FAILURE() << "cannot cut " << file;
            break;
        }
        vormtest::writeFile(file, tableBytes(std::vector<int32_t>(CLog::SubsystemCount, round % 3)));
        const long before = statements.load();
        readersKeptUp = vormtest::waitFor([&] { return statements.load() > before + 50; });
    }
    const std::vector<int32_t> last(CLog::SubsystemCount, CLog::NOTICE);
    vormtest::writeFile(file, tableBytes(last));
    EXPECT_TRUE(seesLevels(last)) << testing::PrintToString(levelsSeen());
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(readersKeptUp);
    EXPECT_TRUE(onlyLevels);
    // A statement that met the file cut may append defaults behind the table just written, never
    // over it.
    auto onFile = readLevels(file);
    if (onFile.size() > last.size()) onFile.resize(last.size());
    EXPECT_EQ(onFile, last);
    EXPECT_EQ(log.text(), "");
}

// Another program writes the level file anew, in place, over and over, while threads of this
// process make statements (a statement on the file as it is emptied faults and reads defaults
// meanwhile): the file keeps exactly what was written each time, and its levels apply.
TEST(CLogLevelFile, StatementsOnSeveralThreadsNeverWriteIntoAFileRewrittenInPlace) {
    LogCapture log;
    const auto file = log.levelFile();
    ASSERT_TRUE(CLog::LevelsAvailable());
    constexpr int Readers = 3;
    std::atomic<bool> stop{false};
    std::array<std::atomic<long>, Readers> rounds{};
    std::vector<std::thread> readers;
    for (auto& count : rounds)
        readers.emplace_back([&stop, &count] {
            while (!stop.load()) {
                levelsSeen();
                CLOG_FILE(CLog::DEBUG3, CLog::DATA) << "hidden";
                count.fetch_add(1);
            }
        });
    // Every reader ends the round it is in: whatever its statements did on meeting the file as it
    // was written is over. A round takes microseconds, so the wait yields a while before it sleeps.
    const auto readersPassed = [&] {
        std::array<long, Readers> from{};
        for (int i = 0; i < Readers; ++i) from[i] = rounds[i].load();
        const auto passed = [&] {
            for (int i = 0; i < Readers; ++i)
                if (rounds[i].load() == from[i]) return false;
            return true;
        };
        for (int spin = 0; spin < 1000 && !passed(); ++spin) std::this_thread::yield();
        return vormtest::waitFor(passed);
    };
    // A shell's "printf ... > DEBUG.CFG" (emptied as it is opened, then written in one go), and a
    // script that empties the file and writes it an entry at a time.
    const auto rewrite = [&](const std::string& bytes, bool byEntry) {
        if (!byEntry) return vormtest::writeFile(file, bytes);
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        for (std::size_t at = 0; fd != -1 && at < bytes.size(); at += 4)
            if (::write(fd, bytes.data() + at, 4) != 4) break;
        if (fd != -1) ::close(fd);
    };
    constexpr int Rewrites = 150;
    int changed = 0;
    std::string firstChanged;
    std::vector<int32_t> levels;
    for (int round = 0; round < Rewrites; ++round) {
        // No entry is WARN, so defaults put into the file show.
        levels.assign(CLog::SubsystemCount, round % 4 < 2 ? CLog::NOTICE : CLog::INFO);
        levels[round % CLog::SubsystemCount] = CLog::ERROR;
        rewrite(tableBytes(levels), round % 2 == 1);
        if (!readersPassed()) {
            ADD_FAILURE() << "the readers stopped";
            break;
        }
        const auto onFile = readLevels(file);
        if (onFile != levels) {
            if (changed++ == 0) firstChanged = testing::PrintToString(onFile);
        } else if (!seesLevels(levels)) {
            ADD_FAILURE() << "rewrite " << round << " reads as " << testing::PrintToString(levelsSeen());
            break;
        }
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(changed, 0) << changed << " of " << Rewrites << " rewrites changed, the first to " << firstChanged;
    EXPECT_EQ(readLevels(file), levels);
    EXPECT_EQ(log.text(), "");
}

// A level file that cannot be had (opened, made or grown) while a process runs, and then can:
// one failure line, the levels meanwhile, the file's levels within the check interval (or the
// retry interval) once it is there.
struct Unavailable {
    const char* name;
    std::size_t bytesBefore;  // a file of whole entries this long before the process starts (0: none)
    bool breakWhileMapped;    // the file is fine at start and broken while the process runs
    void (*breakIt)(const std::filesystem::path& file);
    void (*mend)(const std::filesystem::path& file, const std::string& bytes);
    int32_t dataMeanwhile;  // the DATA level while broken
    const char* reason;
    bool writesNothing;  // no byte is written meanwhile but the failure line
};

void PrintTo(const Unavailable& param, std::ostream* out) { *out << param.name; }

void limitFileSize(const std::filesystem::path&) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Room for the failure line, not for a whole table.
    rlimit limit{60, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void liftFileSizeLimit() {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void putFolder(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
}

void folderToFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::remove_all(file);
    vormtest::writeFile(file.string() + ".new", bytes);
    std::filesystem::rename(file.string() + ".new", file);
}

void writeWhole(const std::filesystem::path& file, const std::string& bytes) {
    liftFileSizeLimit();
    vormtest::writeFile(file, bytes);
}

// Something else than a regular file at the path, put in place of what is there by a rename.
void putInPlace(const std::filesystem::path& file, void (*make)(const std::string& path)) {
    const std::string made = file.string() + ".new";
    make(made);
    std::filesystem::rename(made, file);
}

// A FIFO opened for reading blocks until a writer comes; read-only, the user cannot open it for writing.
void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
void makeReadOnlyFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0400), 0); }
// A device takes writes and reports size 0.
void makeDeviceLink(const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }
void makeSocket(const std::string& path) {
    EXPECT_EQ(inChild([&] {
                  // Bound by its name in its folder: a socket's path is short.
                  const std::filesystem::path socketPath(path);
                  sockaddr_un address{};
                  address.sun_family = AF_UNIX;
                  std::strncpy(address.sun_path, socketPath.filename().c_str(), sizeof address.sun_path - 1);
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  const bool bound = ::chdir(socketPath.parent_path().c_str()) == 0 &&
                                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                  ::_exit(bound ? 0 : 1);
              }),
              0);
}

const Unavailable Unavailables[] = {
    {"FolderAtThePath", 0, false, putFolder, folderToFile, CLog::WARN, "Is a directory", true},
    {"FolderReplacesTheFile", 76, true, putFolder, folderToFile, CLog::INFO, "Is a directory", true},
    {"FullDiskNoFile", 0, false, limitFileSize, writeWhole, CLog::WARN, "File too large", false},
    {"FullDiskShortFile", 8, false, limitFileSize, writeWhole, CLog::WARN, "File too large", false},
    {"FifoAtThePath", 0, false, [](const std::filesystem::path& file) { putInPlace(file, makeFifo); }, folderToFile,
     CLog::WARN, "Invalid argument", true},
    {"ReadOnlyFifoAtThePath", 0, false, [](const std::filesystem::path& file) { putInPlace(file, makeReadOnlyFifo); },
     folderToFile, CLog::WARN, "Invalid argument", true},
    {"ReadOnlyFifoReplacesTheFile", 76, true,
     [](const std::filesystem::path& file) { putInPlace(file, makeReadOnlyFifo); }, folderToFile, CLog::INFO,
     "Invalid argument", true},
    {"LinkToADeviceAtThePath", 0, false, [](const std::filesystem::path& file) { putInPlace(file, makeDeviceLink); },
     folderToFile, CLog::WARN, "Invalid argument", true},
    {"LinkToADeviceReplacesTheFile", 76, true,
     [](const std::filesystem::path& file) { putInPlace(file, makeDeviceLink); }, folderToFile, CLog::INFO,
     "Invalid argument", true},
    {"SocketAtThePath", 0, false, [](const std::filesystem::path& file) { putInPlace(file, makeSocket); },
     folderToFile, CLog::WARN, "Invalid argument", true},
};

class CLogUnavailableFile : public testing::TestWithParam<Unavailable> {};

TEST_P(CLogUnavailableFile, ReportedOnceAndFollowedOnceThere) {
    const Unavailable& param = GetParam();
    LogCapture log;
    const auto file = log.levelFile();
    const auto errors = log.folder() / "errors";
    std::filesystem::create_directories(file.parent_path());
    std::vector<int32_t> before(CLog::SubsystemCount, CLog::INFO);
    if (param.bytesBefore) vormtest::writeFile(file, tableBytes(before, param.bytesBefore));
    std::vector<int32_t> after(CLog::SubsystemCount, CLog::NOTICE);
    after[CLog::DATA] = CLog::DEBUG;
    const ChildRun run = runningProcess(errors, [&] {
        // As a user whom file permissions bind: a read-only FIFO can only be opened to read, which blocks.
        actAsUser();
        // Forked before the first statement starts a thread.
        ChildOnCall breaker([&] { param.breakIt(file); });
        ChildOnCall mender([&] { param.mend(file, tableBytes(after)); });
        const auto failureLines = [&] { return countOf(vormtest::readFile(errors), "CLog failed to initialise - "); };
        if (param.breakWhileMapped) {
            if (CLog::GetLevel(CLog::DATA) != CLog::INFO) return 1;
            if (breaker.run() != 0) return 2;
        } else {
            param.breakIt(file);
        }
        const long writtenBefore = bytesWritten();
        const auto reportedBefore = std::filesystem::file_size(errors);
        // Many statements, one line: the failure is reported once and tried again at most once a
        // second.
        if (!vormtest::waitFor([&] {
                CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden";
                return failureLines() > 0;
            }))
            return 3;
        for (int i = 0; i < 2000; ++i) CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden";
        if (CLog::GetLevel(CLog::DATA) != param.dataMeanwhile) return 4;
        if (!param.breakWhileMapped && CLog::LevelsAvailable()) return 5;
        // A failed growth leaves no file behind, nor a short one grown in part beyond whole entries.
        if (param.bytesBefore == 0 && std::string(param.name).starts_with("FullDisk") &&
            !folderEntries(file.parent_path()).empty())
            return 6;
        if (param.writesNothing && writtenBefore >= 0 &&
            bytesWritten() - writtenBefore != static_cast<long>(std::filesystem::file_size(errors) - reportedBefore))
            return 10;
        if (mender.run() != 0) return 7;
        bool onlyLevels = true;
        if (!seesLevels(after, &onlyLevels) || !onlyLevels) return 8;
        liftFileSizeLimit();
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "written";
        return failureLines() == 1 ? 0 : 9;
    });
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_EQ(run.errors, std::string("CLog failed to initialise - ") + param.reason + "\n");
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(":written")) << lines.back();
    EXPECT_TRUE(startsWithTime(lines.back())) << lines.back();
    EXPECT_EQ(log.text().find("hidden"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogUnavailableFile, testing::ValuesIn(Unavailables),
                         [](const testing::TestParamInfo<Unavailable>& info) { return std::string(info.param.name); });

// A file that comes and goes (a folder now, a file the next moment) while a process logs: at
// most one failure line per second, and the file's levels once it stays.
TEST(CLogLevelFile, FileComingAndGoingIsReportedAtMostOnceASecond) {
    LogCapture log;
    const auto file = log.levelFile();
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::NOTICE);
    levels[CLog::DATA] = CLog::DEBUG;
    vormtest::writeFile(file, tableBytes(levels));
    const ChildRun run = runningProcess(log.folder() / "errors", [&] {
        // The changer is forked while this process has one thread (its first statement starts
        // another), and begins once the file is mapped.
        ChildOnCall changer([&] {
            for (int i = 0; i < 300; ++i) {
                if (i % 2 == 0)
                    putFolder(file);
                else
                    folderToFile(file, tableBytes(levels));
                ::usleep(5000);
            }
        });
        // Mapped before the changes begin (a process that meets no file makes one).
        if (CLog::GetLevel(CLog::DATA) != CLog::DEBUG) return 1;
        const auto start = std::chrono::steady_clock::now();
        if (!changer.go()) return 4;
        while (!changer.ended()) CLOG_FILE(CLog::DEBUG3, CLog::DATA) << "hidden";
        if (changer.code() != 0 || !seesLevels(levels)) return 2;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The elapsed time goes to the parent through the exit code: whole seconds, rounded up.
        return 10 + static_cast<int>(elapsed) + 1;
    });
    ASSERT_TRUE(run.code >= 10 && run.code < 128) << run.code << " " << run.errors;
    const int seconds = run.code - 10;
    const int lines = countOf(run.errors, "CLog failed to initialise - Is a directory\n");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, seconds + 1) << run.errors;
    EXPECT_EQ(countOf(run.errors, "\n"), lines) << run.errors;
}

TEST(CLogLevelFile, ReadOnlyFileLevelsAreReadAndNotWritten) {
    LogCapture log;
    const auto file = log.levelFile();
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::WARN);
    levels[CLog::DATA] = CLog::DEBUG;
    vormtest::writeFile(file, tableBytes(levels));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    const ChildRun run = runningProcess(log.folder() / "errors", [&] {
        actAsUser();
        if (!CLog::LevelsAvailable() || CLog::GetLevel(CLog::DATA) != CLog::DEBUG) return 1;
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "written";
        // The level tool cannot store into it, and says why.
        if (CLog::GrowLevelFile() || CLog::LevelFileError() != "Permission denied") return 2;
        if (CLog::StoreLevel(CLog::DATA, CLog::ERROR)) return 3;
        return 0;
    });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readLevels(file), levels);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_TRUE(lines[0].ends_with(":written"));
}

TEST(CLogLevelFile, SuppliedLevelsUnmapAndReleaseMapsAgain) {
    LogCapture log;
    EXPECT_TRUE(CLog::LevelsAvailable());
    EXPECT_TRUE(levelFileMapped());

    int table[CLog::SubsystemCount];
    for (int i = 0; i < CLog::SubsystemCount; ++i) table[i] = i % 8;
    CLog::UseLevels(table);
    EXPECT_FALSE(levelFileMapped());
    EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 7);
    CLog::UnmapLevelFile();  // no effect on a supplied table
    EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 7);

    CLog::ReleaseLevels();
    EXPECT_FALSE(levelFileMapped());
    EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 1);
    EXPECT_TRUE(levelFileMapped());
}

TEST(CLogNames, LevelAndSubsystemNames) {
    LogCapture log;
    struct Case {
        std::string name;
        int level;
    } cases[] = {{"WARN", 1}, {" DEBUG1 ", 5}, {"R", 0}, {"", 0}, {"DEBUG3", 7}, {"warn", 4}};
    for (const auto& c : cases) EXPECT_EQ(CLog::LevelFromName(c.name), c.level) << c.name;
    EXPECT_EQ(CLog::SubsystemFromName("DATA"), 17);
    EXPECT_EQ(CLog::SubsystemFromName("TIMER"), 18);
    EXPECT_EQ(CLog::SubsystemFromName("data"), 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(":Unknown logging level 'warn'. Using DEBUG level as default."));
    EXPECT_NE(lines[0].find(" WARN   "), std::string::npos);
    EXPECT_TRUE(lines[1].ends_with(":Unknown subsystem 'data'. Using GENERAL subsystem as default."));

    EXPECT_EQ(CLog::LevelName(6), " DEBUG2 ");
    EXPECT_EQ(CLog::LevelName(8), "Invalid Level");
    EXPECT_EQ(CLog::LevelName(-1), "Invalid Level");
    EXPECT_EQ(CLog::SubsystemName(13), "PRTCLTRANS");
    EXPECT_EQ(CLog::SubsystemName(19), "Invalid SubSys");
}

TEST(CLogNames, FunctionNamesFromTheCompilersText) {
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"unsigned int CConfigData::ParseInstallOptions(const char*)", "CConfigData::ParseInstallOptions"},
        {"CHex::CHex(const uint8_t*, long unsigned int)", "CHex::CHex"},
        {"uint32_t DestroyItem(PDU_ITEM*)", "DestroyItem"},
        {"std::ostream& operator<<(std::ostream&, const CHex&)", "operator<<"},
        {"void A<std::map<int, int> >::f(int)", "A<std::map<int, int> >::f"},
        {"bool X::operator()(int) const", "X::operator()"},
    };
    for (const auto& c : cases) EXPECT_EQ(CLog::FunctionName(c.pretty), c.name);
}

TEST(CHexDump, RowsPadTheLastRowToFullWidth) {
    std::vector<uint8_t> bytes(20);
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
    bytes[3] = 0x00;
    bytes[19] = 0x7F;
    const std::string dump = CHex(bytes.data(), bytes.size()).str();
    EXPECT_EQ(dump,
              "\n| 0000 | 41 42 43 00 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  | ABC.EFGHIJKLMNOP |"
              "\n| 0010 | 51 52 53 7F                                      | QRS.             |");
    EXPECT_EQ(CHex(bytes.data(), 0).str(), "");
}

TEST(CHexDump, OffsetsPastFFFFWidenTheRow) {
    std::vector<uint8_t> bytes(0x10001, 0xAB);
    const std::string dump = CHex(bytes.data(), bytes.size()).str();
    const std::string last = dump.substr(dump.rfind('\n'));
    EXPECT_EQ(last, "\n| 10000 | AB                                               | .                |");
    EXPECT_EQ(dump.size(), 0x1000u * 79 + 80);
}

TEST(CHexDump, NullPointersAreLoggedAndSkipped) {
    LogCapture log;
    EXPECT_EQ(CHex(nullptr, 5).str(), "");
    const uint8_t a[] = {1, 2};
    const uint8_t b[] = {0x61};
    std::ostringstream out;
    out << CHex({{2, a}, {7, nullptr}, {0, nullptr}, {1, b}});
    EXPECT_EQ(out.str(),
              "\n| 0000 | 01 02                                            | ..               |"
              "\n| 0000 | 61                                               | a                |");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].find(":class CHex:") != std::string::npos &&
                lines[0].ends_with(":CHex::CHex:Pointer NULL, Len: 5"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(":CHex::CHex:Pointer NULL, Len: 7"));
}

}  // namespace
