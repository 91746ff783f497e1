#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/CLog.h"
#include "lib/tests/LogCapture.h"

// This program's mapping calls can be watched. Armed to act after defaults, the moment anything
// other than a shared mapping of a file is put at the level table's address, the level file is
// written whole and mapped there again, as a writer and a look on another thread may do at that
// very moment. Armed to act after the file, the moment the file is mapped there, it is cut, the
// table is read (it faults, as a statement on another thread may at that very moment) and the
// file is written whole again.
namespace {

enum class Act { AfterDefaults, AfterFile };

struct Remap {
    std::atomic<char*> at{nullptr};
    Act act = Act::AfterDefaults;
    int fd = -1;
    unsigned char table[CLog::LevelFileSize] = {};
    std::atomic<int> done{0};
};
Remap remap;

void* realMmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, size, protection, flags, fd, offset));
}

bool writeWhole() {
    return ::pwrite(remap.fd, remap.table, sizeof remap.table, 0) == static_cast<ssize_t>(sizeof remap.table);
}

// Safe in a signal handler.
void afterMapping(void* start, std::size_t size, bool fileMapping) {
    char* at = remap.at.load();
    if (!at || start == MAP_FAILED || at < static_cast<char*>(start) || at >= static_cast<char*>(start) + size) return;
    if (fileMapping != (remap.act == Act::AfterFile) || !remap.at.compare_exchange_strong(at, nullptr)) return;
    bool acted = false;
    if (remap.act == Act::AfterDefaults) {
        acted = writeWhole() &&
                realMmap(at, CLog::LevelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, remap.fd, 0) == at;
    } else if (::ftruncate(remap.fd, 0) == 0) {
        const int32_t level = reinterpret_cast<volatile int32_t*>(at)[0];
        acted = level == CLog::WARN && writeWhole();
    }
    remap.done.store(acted ? 1 : -1);
}

}  // namespace

extern "C" void* mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) noexcept {
    void* start = realMmap(address, size, protection, flags, fd, offset);
    afterMapping(start, size, (flags & MAP_SHARED) != 0 && (flags & MAP_ANONYMOUS) == 0);
    return start;
}

extern "C" void* mremap(void* old, std::size_t oldSize, std::size_t newSize, int flags, ...) noexcept {
    void* wanted = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list rest;
        va_start(rest, flags);
        wanted = va_arg(rest, void*);
        va_end(rest);
    }
    void* start = reinterpret_cast<void*>(::syscall(SYS_mremap, old, oldSize, newSize, flags, wanted));
    afterMapping(start, newSize, false);
    return start;
}

namespace {

using vormtest::LogCapture;

// Where the level file is mapped in this process; null when it is not.
char* mappedTable(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(" " + file.string())) return reinterpret_cast<char*>(std::stoull(line, nullptr, 16));
    return nullptr;
}

std::vector<int32_t> fileLevels(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::vector<int32_t> levels(text.size() / 4);
    std::memcpy(levels.data(), text.data(), levels.size() * 4);
    return levels;
}

std::vector<int32_t> levelsSeen() {
    std::vector<int32_t> seen;
    for (int subsystem = 0; subsystem < CLog::SubsystemCount; ++subsystem) seen.push_back(CLog::GetLevel(subsystem));
    return seen;
}

// Acts (once) on the next mapping call at view; the file written whole has levels.
bool arm(Act act, char* view, const std::filesystem::path& file, const std::vector<int32_t>& levels) {
    std::memcpy(remap.table, levels.data(), sizeof remap.table);
    remap.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    remap.act = act;
    remap.done = 0;
    remap.at = view;
    return remap.fd != -1;
}

// Waits until the armed act is over (statements are made meanwhile); true when it was done.
bool acted() {
    const bool over = vormtest::waitFor([] {
        levelsSeen();
        return remap.done.load() != 0;
    });
    remap.at = nullptr;
    ::close(remap.fd);
    return over && remap.done.load() == 1;
}

// Another program empties the level file (or cuts it short) to write it anew.
struct Cut {
    const char* name;
    off_t size;
    // The table is read while the file is empty (a statement faults); else statements are made
    // until one looks at the file (or faults).
    bool readWhileEmpty;
};

void PrintTo(const Cut& param, std::ostream* out) { *out << param.name; }

// A fresh level file, mapped at view.
class CLogMappedFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CLog::LevelsAvailable());
        view = mappedTable(file);
        ASSERT_NE(view, nullptr);
    }
    // Statements read levels from now on, the file holds them and nothing was logged.
    void expectFollowed(const std::vector<int32_t>& levels) {
        EXPECT_TRUE(vormtest::waitFor([&] { return levelsSeen() == levels; })) << testing::PrintToString(levelsSeen());
        EXPECT_EQ(fileLevels(file), levels);
        EXPECT_EQ(log.text(), "");
    }
    LogCapture log;
    const std::filesystem::path file = log.levelFile();
    char* view = nullptr;
};

class CLogFileMappedAgainAtOnce : public CLogMappedFile, public testing::WithParamInterface<Cut> {};

// The file keeps what its writer wrote, and its levels apply.
TEST_P(CLogFileMappedAgainAtOnce, DefaultsNeverReachTheFile) {
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::NOTICE);
    levels[CLog::DATA] = CLog::DEBUG;
    levels[CLog::COMMS] = CLog::ERROR;
    ASSERT_TRUE(arm(Act::AfterDefaults, view, file, levels));

    ASSERT_EQ(::truncate(file.c_str(), GetParam().size), 0);
    if (GetParam().readWhileEmpty) {
        const int32_t level = reinterpret_cast<volatile int32_t*>(view)[CLog::DATA];
        EXPECT_TRUE(level == CLog::WARN || level == CLog::DEBUG) << level;
    }
    ASSERT_TRUE(acted());
    ASSERT_EQ(fileLevels(file), levels);
    expectFollowed(levels);
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogFileMappedAgainAtOnce,
                         testing::Values(Cut{"TableReadWhileEmpty", 0, true}, Cut{"StatementsWhileEmpty", 0, false},
                                         Cut{"StatementsWhileCutShort", 40, false}),
                         [](const testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// A statement faults on the file (cut and written anew meanwhile) just as a look maps it again:
// the defaults it put in place are taken for what they are, and the file's levels follow.
TEST_F(CLogMappedFile, FaultJustAsTheFileIsMappedAgainIsFollowedByTheFile) {
    const std::vector<int32_t> warn(CLog::SubsystemCount, CLog::WARN);
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::INFO);
    levels[CLog::DATA] = CLog::DEBUG1;
    // Cut: the statements read defaults until the file is whole and mapped again.
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    ASSERT_TRUE(vormtest::waitFor([&] { return levelsSeen() == warn; }));
    ASSERT_TRUE(arm(Act::AfterFile, view, file, levels));
    ASSERT_TRUE(writeWhole());
    ASSERT_TRUE(acted());
    expectFollowed(levels);
}

}  // namespace
