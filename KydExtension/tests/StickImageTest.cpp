// Transfers onto sticks of real file systems, mounted through the drivers a PC mounts them with.
// A transfer is killed (kill -9) during its renames, the stick is plugged in anew, and the next
// process's transfer finishes the undo the stick records, or fails and says what it cannot put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KydExtension/UnfinishedUndo.h"
#include "KydExtension/VolumeTree.h"
#include "KydExtension/tests/StickImage.h"
#include "KydExtension/tests/TemporaryFiles.h"
#include "KydExtension/tests/TransferRuns.h"
#include "KydExtension/tests/VersionedTree.h"
#include "platform/usbstorage/FolderEraser.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using kydtest::CapturedLog;
using kydtest::StickDriver;
using kydtest::StickImage;
using kydtest::transferOf;
using kydtest::versionsOn;

// Moves the time file was last written back by seconds (both times given: a FUSE exFAT driver
// ignores a change that leaves one as it is).
void makeOlder(const fs::path& file, time_t seconds) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
    const struct timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec - seconds, status.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The "X of Y steps done" counts a log states.
std::vector<std::pair<int, int>> stepCounts(const std::string& log) {
    std::vector<std::pair<int, int>> counts;
    const std::regex done("([0-9]+) of ([0-9]+) steps done");
    for (auto match = std::sregex_iterator(log.begin(), log.end(), done); match != std::sregex_iterator(); ++match)
        counts.emplace_back(std::stoi((*match)[1]), std::stoi((*match)[2]));
    return counts;
}

class OnAStick : public ::testing::TestWithParam<StickDriver> {
protected:
    void SetUp() override {
        stick = std::make_unique<StickImage>(GetParam(), dir.path());
        if (!stick->unusable().empty()) GTEST_SKIP() << kydtest::nameOf(GetParam()) << ": " << stick->unusable();
        volume = stick->volume();
    }

    // The stick erased, then with the old version of every target and old/kept.txt, written an
    // hour ago (a volume that keeps whole seconds knows a file by its size and time).
    void holdingTheOldTree() {
        erase();
        for (const std::string path : kydtest::VersionedFiles) vormtest::writeFile(volume / path, "old " + path);
        vormtest::writeFile(volume / "old" / "kept.txt", "kept");
        for (const std::string path : kydtest::VersionedFiles) makeOlder(volume / path, 3600);
    }

    void erase() {
        std::vector<std::string> failures;
        ASSERT_TRUE(vorm::platform::eraseFolderContent(volume.string(), failures)) << failures.size();
    }

    // A transfer of the new version in a child process, killed before the step that `at` picks
    // (its path inside the volume given); the stick is then plugged in anew.
    void killedAt(const std::function<bool(kyd::TransferStep, const std::string&)>& at) {
        const int status = kydtest::statusOfChild([&] {
            kyd::WriteVolumeTree(volume.string(), transferOf("new"),
                                 [&](kyd::TransferStep step, const std::string& path) {
                                     if (at(step, path)) ::raise(SIGKILL);
                                     return 0;
                                 });
            return 3;
        });
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_TRUE(stick->replug());
    }

    vormtest::TempDir dir;
    std::unique_ptr<StickImage> stick;
    fs::path volume;
};

bool onceAllArePlaced(kyd::TransferStep step, const std::string&) { return step == kyd::TransferStep::SyncFolder; }

// A transfer killed once every file is placed, before its record goes: the stick holds the old
// version of each target under a set-aside name. One of them is then lost (its copy gone or
// changed, or its folder gone). The next transfer puts back what it can, fails and names the
// file it cannot put back; it keeps the record, so that every later transfer fails the same way
// until the stick is erased.
TEST_P(OnAStick, AFileTheUndoCannotPutBackFailsEveryTransferUntilTheStickIsErased) {
    const auto copyOf = [&](const std::string& path) {
        for (const std::string& temporary : kydtest::temporariesIn(volume))
            if (vormtest::readFile(temporary) == "old " + path) return fs::path(temporary);
        return fs::path();
    };
    const struct {
        const char* what;
        std::string lost;
        std::function<void()> loses;
    } cases[] = {
        {"its copy removed", "c.bin", [&] { fs::remove(copyOf("c.bin")); }},
        {"its copy changed", "c.bin", [&] { makeOlder(copyOf("c.bin"), 30 * 3600); }},
        {"its folder gone", "new/deep/b.bin", [&] { fs::remove_all(volume / "new" / "deep"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        holdingTheOldTree();
        killedAt(onceAllArePlaced);
        ASSERT_TRUE(fs::exists(volume / kyd::UndoRecordName));
        c.loses();
        for (int next = 0; next < 2; ++next) {
            CapturedLog log(dir / "next.log");
            EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), transferOf("later")));
            const std::string text = log.text();
            EXPECT_NE(text.find("cannot put back the old version of 1 file: " + c.lost), std::string::npos) << text;
            for (const auto& [done, all] : stepCounts(text)) EXPECT_LT(done, all) << text;
            EXPECT_TRUE(fs::exists(volume / kyd::UndoRecordName));
            for (const auto& [path, version] : versionsOn(volume)) {
                if (path != c.lost) {
                    EXPECT_EQ(version, "old") << path;
                }
            }
            EXPECT_EQ(vormtest::readFile(volume / "old" / "kept.txt"), "kept");
            ASSERT_TRUE(stick->replug());
        }
        erase();
        EXPECT_TRUE(kyd::WriteVolumeTree(volume.string(), transferOf("last")));
        for (const auto& [path, version] : versionsOn(volume)) EXPECT_EQ(version, "last") << path;
    }
}

// The volume's root, for the handler below.
const char* rootOfTheVolume = nullptr;

// Runs in place of a trapped fsync: ends the process with 1 when the volume's root then shows a
// name a FUSE driver hides an open file under once it is removed, else 0 (system calls only).
extern "C" void onTrappedSync(int) {
    constexpr char Hidden[] = ".fuse_hidden";
    const int root = ::open(rootOfTheVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) ::_exit(2);
    alignas(8) char buffer[4096];
    bool hidden = false;
    for (long n; (n = ::syscall(SYS_getdents64, root, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            if (std::strncmp(entry->d_name, Hidden, sizeof Hidden - 1) == 0) hidden = true;
            at += entry->d_reclen;
        }
    }
    ::_exit(hidden ? 1 : 0);
}

// From now on every fsync of this process runs onTrappedSync instead; false when it cannot be set.
bool trapEveryFsync() {
    struct sigaction action {};
    action.sa_handler = onTrappedSync;
    if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The undo record goes once it is no longer needed: once the transfer holds, and once the next
// transfer has finished the undo of a killed one. It is closed before it is removed: a FUSE driver
// hides a file removed while it is open under another name until it is closed, and a cut then
// leaves it on the stick for good. The transfer runs in a child process that stops at the sync
// of the root folder that follows the removal, and looks at the root then.
TEST_P(OnAStick, TheRecordIsClosedBeforeItIsRemoved) {
    const std::string root = volume.string();
    rootOfTheVolume = root.c_str();
    for (const bool killedFirst : {false, true}) {
        SCOPED_TRACE(killedFirst ? "once the undo of a killed transfer is done" : "once the transfer holds");
        holdingTheOldTree();
        if (killedFirst) killedAt(onceAllArePlaced);
        const int status = kydtest::statusOfChild([&] {
            int records = 0;
            const auto trapped = [&](kyd::TransferStep step, const std::string&) {
                // The second look at the record: the one before it is removed (the first wrote or read it).
                if (step == kyd::TransferStep::Record && records++ == 1 && !trapEveryFsync()) ::_exit(4);
                return 0;
            };
            kyd::WriteVolumeTree(root, transferOf("later"), trapped);
            return 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 4) << "no seccomp filter";
        EXPECT_NE(WEXITSTATUS(status), 3) << "the record was never removed";
        EXPECT_NE(WEXITSTATUS(status), 1) << "the record was removed while open";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(stick->replug());
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnAStick,
                         ::testing::Values(StickDriver::Ext4, StickDriver::Ntfs3g, StickDriver::ExfatFuse),
                         [](const auto& info) {
                             std::string name = kydtest::nameOf(info.param);
                             std::erase(name, '-');
                             return name;
                         });

class OnAFatStickThatRenamesWithNewTimes : public OnAStick {};

// A FUSE FAT driver gives a renamed file the time of the renaming, rounded to FAT's 2 seconds: the
// set-aside copies and the record itself then bear new times. The next transfer cannot recognise
// the files the undo owes: it says so, does nothing and fails, and so does every later one.
TEST_P(OnAFatStickThatRenamesWithNewTimes, TheUndoRefusesToGuess) {
    holdingTheOldTree();
    killedAt([](kyd::TransferStep step, const std::string& path) {
        return step == kyd::TransferStep::Place && path == "c.bin";
    });
    ASSERT_TRUE(fs::exists(volume / kyd::UndoRecordName));
    std::map<std::string, std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(volume))
        if (entry.is_regular_file()) left[entry.path().string()] = vormtest::readFile(entry.path());
    for (int next = 0; next < 2; ++next) {
        CapturedLog log(dir / "next.log");
        EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), transferOf("later")));
        const std::string text = log.text();
        EXPECT_NE(text.find("it cannot recognise the files it owes"), std::string::npos) << text;
        EXPECT_EQ(text.find("steps done"), std::string::npos) << text;
        std::map<std::string, std::string> now;
        for (const auto& entry : fs::recursive_directory_iterator(volume))
            if (entry.is_regular_file()) now[entry.path().string()] = vormtest::readFile(entry.path());
        EXPECT_EQ(now, left);
        ASSERT_TRUE(stick->replug());
    }
    erase();
    EXPECT_TRUE(kyd::WriteVolumeTree(volume.string(), transferOf("last")));
    for (const auto& [path, version] : versionsOn(volume)) EXPECT_EQ(version, "last") << path;
}

INSTANTIATE_TEST_SUITE_P(Driver, OnAFatStickThatRenamesWithNewTimes, ::testing::Values(StickDriver::FuseFat),
                         [](const auto&) { return std::string("fusefat"); });

}  // namespace
