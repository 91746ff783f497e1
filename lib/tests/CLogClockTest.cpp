#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "lib/CLog.h"
#include "lib/tests/LogCapture.h"

// This program's coarse clock reads are counted: a filtered statement reads no clock.
namespace {
std::atomic<long> coarseReads{0};
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    if (clock == CLOCK_MONOTONIC_COARSE) coarseReads.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
}

namespace {

using vormtest::LogCapture;

struct Gate {
    const char* name;
    bool supplied;  // else the level file
    // What stands at the level file's path instead of a file: nothing, a FIFO or a folder (a
    // level file that cannot be used: the levels are the defaults).
    enum class AtPath { File, Fifo, Folder } atPath = AtPath::File;
};

class CLogFilteredStatement : public testing::TestWithParam<Gate> {};

// The level file is still looked at once per check interval; the statements take far less than
// a look each, also on a slow machine.
TEST_P(CLogFilteredStatement, ReadsNoClock) {
    LogCapture log;
    int levels[CLog::SubsystemCount];
    for (int& level : levels) level = CLog::WARN;
    if (GetParam().supplied) CLog::UseLevels(levels);
    if (GetParam().atPath != Gate::AtPath::File) {
        const std::filesystem::path path = log.levelFile();
        std::filesystem::create_directories(path.parent_path());
        ASSERT_EQ(GetParam().atPath == Gate::AtPath::Fifo ? ::mkfifo(path.c_str(), 0644) : ::mkdir(path.c_str(), 0755), 0);
        EXPECT_FALSE(CLog::LevelsAvailable());
        EXPECT_EQ(CLog::GetLevel(CLog::DATA), CLog::WARN);
    } else {
        ASSERT_TRUE(CLog::LevelsAvailable());
    }
    constexpr long Statements = 200'000;
    const long before = coarseReads.load();
    for (long i = 0; i < Statements; ++i) CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden " << i;
    EXPECT_LT(coarseReads.load() - before, Statements / 10);
    EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogFilteredStatement,
                         testing::Values(Gate{"LevelFile", false}, Gate{"SuppliedTable", true},
                                         Gate{"FifoAtLevelFilePath", false, Gate::AtPath::Fifo},
                                         Gate{"FolderAtLevelFilePath", false, Gate::AtPath::Folder}),
                         [](const testing::TestParamInfo<Gate>& info) { return std::string(info.param.name); });

}  // namespace
