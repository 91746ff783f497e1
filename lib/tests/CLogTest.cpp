#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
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
                      vormtest::writeFile(file, whole);
                      if (!CLog::LevelsAvailable() || CLog::GetLevel(CLog::DATA) != 5) return 4;
                      // Cut to a part of a table: the part left does not count either.
                      if (::truncate(file.c_str(), 10) != 0) return 5;
                      if (!CLog::LevelsAvailable() || CLog::GetLevel(CLog::DATA) != CLog::WARN) return 6;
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
