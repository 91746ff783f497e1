// The sync of a transfer's files, as the system calls show it (strace): every file written
// reaches the medium in one sync of the volume's file system before anything is renamed, and the
// volume is synced again after the last rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KydExtension/tests/MountedTmpfs.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

bool haveStrace() {
    int exitCode = -1;
    vormtest::commandOutput("strace -qq -o /dev/null true 2>&1", exitCode);
    return exitCode == 0;
}

// The names of the system calls an strace log shows (with -f), in their order.
std::vector<std::string> callsIn(const fs::path& log) {
    std::vector<std::string> calls;
    std::istringstream lines(vormtest::readFile(log));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos || line[start] == '<' || line[start] == '+') continue;
        const std::size_t call = line.find('(', start);
        if (call != std::string::npos) calls.push_back(line.substr(start, call - start));
    }
    return calls;
}

bool isSync(const std::string& call) {
    static const std::set<std::string> syncs = {"fsync", "fdatasync", "syncfs", "sync", "sync_file_range", "msync"};
    return syncs.count(call) != 0;
}

TEST(VolumeTreeSync, ThousandsOfFilesReachTheMediumTogetherBeforeAnythingIsRenamed) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    vormtest::TempDir dir;
    const fs::path source = dir / "source";
    const fs::path volume = dir / "volume";
    fs::create_directories(volume);
    // Where it can, a memory file system, whose syncs wait for no disk another program fills.
    const kydtest::MountedTmpfs memory(volume.string(), 64u << 20);
    constexpr int Files = 3000;
    constexpr int Folders = 30;
    for (int f = 0; f < Files; ++f)
        vormtest::writeFile(source / ("folder" + std::to_string(f % Folders)) / ("file" + std::to_string(f) + ".bin"),
                            "content of file " + std::to_string(f));
    // A second transfer of the same tree replaces every file: each is set aside and put in place.
    for (const char* transfer : {"new", "replacing"}) {
        SCOPED_TRACE(transfer);
        const fs::path log = dir / (std::string(transfer) + ".strace");
        int exitCode = -1;
        const std::string output = vormtest::commandOutput(
            "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" strace -f -qq --seccomp-bpf -o '" + log.string() +
                "' -e trace=write,fsync,fdatasync,syncfs,sync,sync_file_range,msync,rename,renameat,renameat2 '" +
                KYD_WRITE_TREE + "' '" + source.string() + "' '" + volume.string() + "' 2>&1",
            exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        for (int f = 0; f < Files; f += 299)
            EXPECT_EQ(vormtest::readFile(volume / ("folder" + std::to_string(f % Folders)) /
                                         ("file" + std::to_string(f) + ".bin")),
                      "content of file " + std::to_string(f));

        const std::vector<std::string> calls = callsIn(log);
        EXPECT_LE(std::count_if(calls.begin(), calls.end(), isSync), 100);
        const auto isRename = [](const std::string& call) { return call.starts_with("rename"); };
        const auto firstRename = std::find_if(calls.begin(), calls.end(), isRename);
        const auto lastRename = std::find_if(calls.rbegin(), calls.rend(), isRename).base();
        ASSERT_NE(firstRename, calls.end());
        // Every file written, then one sync of the volume for all of them, before the first rename
        // (the undo record's own).
        const auto firstSync = std::find_if(calls.begin(), calls.end(), isSync);
        ASSERT_LT(firstSync, firstRename);
        EXPECT_EQ(*firstSync, "syncfs");
        EXPECT_GE(std::count(calls.begin(), firstSync, "write"), Files);
        // The volume synced once the last rename is done.
        EXPECT_NE(std::find(lastRename, calls.end(), "syncfs"), calls.end());
    }
}

}  // namespace
