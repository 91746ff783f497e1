#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
};

class CLogFilteredStatement : public testing::TestWithParam<Gate> {};

// The level file is still looked at once per check interval; the statements take far less than
// a look each, also on a slow machine.
TEST_P(CLogFilteredStatement, ReadsNoClock) {
    LogCapture log;
    int levels[CLog::SubsystemCount];
    for (int& level : levels) level = CLog::WARN;
    if (GetParam().supplied) CLog::UseLevels(levels);
    ASSERT_TRUE(CLog::LevelsAvailable());
    constexpr long Statements = 200'000;
    const long before = coarseReads.load();
    for (long i = 0; i < Statements; ++i) CLOG_FILE(CLog::DEBUG, CLog::DATA) << "hidden " << i;
    EXPECT_LT(coarseReads.load() - before, Statements / 10);
    EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogFilteredStatement,
                         testing::Values(Gate{"LevelFile", false}, Gate{"SuppliedTable", true}),
                         [](const testing::TestParamInfo<Gate>& info) { return std::string(info.param.name); });

}  // namespace
