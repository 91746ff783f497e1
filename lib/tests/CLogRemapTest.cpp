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

// This program's mapping calls can be watched: once armed, the moment anything other than a shared
// mapping of a file is put at the level table's address, the level file is written whole and
// mapped there again, as a writer and a look on another thread may do at that very moment.
namespace {

struct Remap {
    std::atomic<char*> at{nullptr};
    int fd = -1;
    unsigned char table[CLog::LevelFileSize] = {};
    std::atomic<int> done{0};
};
Remap remap;

void* realMmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, size, protection, flags, fd, offset));
}

// Safe in a signal handler.
void afterMapping(void* start, std::size_t size) {
    char* at = remap.at.load();
    if (!at || start == MAP_FAILED || at < static_cast<char*>(start) || at >= static_cast<char*>(start) + size) return;
    if (!remap.at.compare_exchange_strong(at, nullptr)) return;
    if (::pwrite(remap.fd, remap.table, sizeof remap.table, 0) == static_cast<ssize_t>(sizeof remap.table) &&
        realMmap(at, CLog::LevelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, remap.fd, 0) == at)
        remap.done.store(1);
    else
        remap.done.store(-1);
}

}  // namespace

extern "C" void* mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) noexcept {
    void* start = realMmap(address, size, protection, flags, fd, offset);
    if ((flags & MAP_SHARED) == 0 || (flags & MAP_ANONYMOUS) != 0) afterMapping(start, size);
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
    afterMapping(start, newSize);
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

// Another program empties the level file (or cuts it short) to write it anew.
struct Cut {
    const char* name;
    off_t size;
    // The table is read while the file is empty (a statement faults); else statements are made
    // until one looks at the file (or faults).
    bool readWhileEmpty;
};

void PrintTo(const Cut& param, std::ostream* out) { *out << param.name; }

class CLogFileMappedAgainAtOnce : public testing::TestWithParam<Cut> {};

// The file keeps what its writer wrote, and its levels apply.
TEST_P(CLogFileMappedAgainAtOnce, DefaultsNeverReachTheFile) {
    LogCapture log;
    const auto file = log.levelFile();
    ASSERT_TRUE(CLog::LevelsAvailable());
    char* view = mappedTable(file);
    ASSERT_NE(view, nullptr);
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::NOTICE);
    levels[CLog::DATA] = CLog::DEBUG;
    levels[CLog::COMMS] = CLog::ERROR;
    std::memcpy(remap.table, levels.data(), sizeof remap.table);
    remap.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(remap.fd, -1);
    remap.done = 0;
    remap.at = view;

    ASSERT_EQ(::truncate(file.c_str(), GetParam().size), 0);
    if (GetParam().readWhileEmpty) {
        const int32_t level = reinterpret_cast<volatile int32_t*>(view)[CLog::DATA];
        EXPECT_TRUE(level == CLog::WARN || level == CLog::DEBUG) << level;
    }
    EXPECT_TRUE(vormtest::waitFor([] {
        levelsSeen();
        return remap.done.load() != 0;
    }));
    remap.at = nullptr;
    ::close(remap.fd);
    ASSERT_EQ(remap.done.load(), 1);
    ASSERT_EQ(fileLevels(file), levels);
    EXPECT_TRUE(vormtest::waitFor([&] { return levelsSeen() == levels; })) << testing::PrintToString(levelsSeen());
    EXPECT_EQ(fileLevels(file), levels);
    EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(CLogLevelFile, CLogFileMappedAgainAtOnce,
                         testing::Values(Cut{"TableReadWhileEmpty", 0, true}, Cut{"StatementsWhileEmpty", 0, false},
                                         Cut{"StatementsWhileCutShort", 40, false}),
                         [](const testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

}  // namespace
