// Writing an archive's tree onto a volume folder: all entries in place, or nothing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KydExtension/UnfinishedUndo.h"
#include "KydExtension/VolumeTree.h"
#include "KydExtension/tests/MountedTmpfs.h"
#include "KydExtension/tests/TemporaryFiles.h"
#include "KydExtension/tests/TransferRuns.h"
#include "outside/Skarn/CLog.h"
#include "platform/usbstorage/FolderEraser.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using kydtest::CapturedLog;
using kydtest::statusOfChild;
using kydtest::temporariesIn;

// Serves bytes, then runs atEnd once when they are used up; an exception from atEnd makes the
// reading stream go bad, as a failed read would.
class ScriptedBuffer : public std::streambuf {
public:
    ScriptedBuffer(std::string bytes, std::function<void()> atEnd) : bytes_(std::move(bytes)), atEnd_(std::move(atEnd)) {}

protected:
    int_type underflow() override {
        if (!served_) {
            served_ = true;
            setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
            if (!bytes_.empty()) return traits_type::to_int_type(*gptr());
        }
        if (atEnd_) std::exchange(atEnd_, nullptr)();
        return traits_type::eof();
    }

private:
    std::string bytes_;
    std::function<void()> atEnd_;
    bool served_ = false;
};

class ScriptedStream : public std::istream {
public:
    ScriptedStream(std::string bytes, std::function<void()> atEnd)
        : std::istream(nullptr), buffer_(std::move(bytes), std::move(atEnd)) {
        rdbuf(&buffer_);
    }

private:
    ScriptedBuffer buffer_;
};

using Entries = std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>;

// Every path under folder (folders end in '/') with the content of each file.
std::map<std::string, std::string> contentOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) tree[path + "/"] = "";
        else tree[path] = vormtest::readFile(entry.path());
    }
    return tree;
}

// The tree with each content by its start and length, so that a failure reads.
std::map<std::string, std::string> shortly(std::map<std::string, std::string> tree) {
    for (auto& [path, content] : tree)
        if (content.size() > 16) content = content.substr(0, 16) + "... (" + std::to_string(content.size()) + ")";
    return tree;
}

class VolumeTree : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(volume / "old");
        vormtest::writeFile(volume / "old" / "kept.txt", "kept");
        vormtest::writeFile(volume / "a.bin", "previous a");
        before = contentOf(volume);
    }

    // a.bin (replacing the one there), new/deep/b.bin and c.bin, whose reading ends with atEnd.
    Entries entries(std::function<void()> atEnd = nullptr) {
        return {
            {Vorm::Fs::FileDetails("a.bin", ""), std::make_shared<ScriptedStream>(std::string(100000, 'a'), nullptr)},
            {Vorm::Fs::FileDetails("b.bin", "new/deep/"), std::make_shared<ScriptedStream>("b", nullptr)},
            {Vorm::Fs::FileDetails("c.bin", ""), std::make_shared<ScriptedStream>(std::string(20000, 'c'), atEnd)},
        };
    }

    // The volume of SetUp() anew, with c.bin too.
    void startAgainWithC() {
        fs::remove_all(volume);
        SetUp();
        vormtest::writeFile(volume / "c.bin", "previous c");
        before = contentOf(volume);
    }

    // z.txt alone, a file no other transfer has.
    static Entries other() {
        Entries z;
        z.emplace(Vorm::Fs::FileDetails("z.txt", ""), std::make_shared<ScriptedStream>("z", nullptr));
        return z;
    }

    // A transfer of entries() whose volume fails every call from the second placing on, those of
    // its undo too (the stick gone): what the undo could not do is kept for the volume's path.
    void failFromTheSecondPlacing() {
        int places = 0;
        const auto gone = [&](kyd::TransferStep step, const std::string&) {
            if (step == kyd::TransferStep::Place) ++places;
            return places >= 2 ? EIO : 0;
        };
        ASSERT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), gone));
    }

    vormtest::TempDir dir;
    fs::path volume = dir / "volume";
    std::map<std::string, std::string> before;
};

TEST_F(VolumeTree, EveryEntryLandsInPlaceWithNothingAside) {
    ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), entries()));
    const std::map<std::string, std::string> expected = {
        {"a.bin", std::string(100000, 'a')}, {"c.bin", std::string(20000, 'c')}, {"new/", ""}, {"new/deep/", ""},
        {"new/deep/b.bin", "b"},           {"old/", ""},                       {"old/kept.txt", "kept"}};
    EXPECT_EQ(contentOf(volume), expected);
}

TEST_F(VolumeTree, AFailureLeavesNoEntryOfTheTransfer) {
    const fs::path gone = dir / "gone";
    const struct {
        const char* what;
        std::function<void()> atEnd;
        fs::path volumeAfter;  // where the volume's folder is once the transfer has failed
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a read that fails in the last entry", [] { throw std::runtime_error("read error"); }, volume, before},
        // The volume goes away (here: moved aside) while the last entry is written: nothing is
        // placed, the old tree stays where the folder went.
        {"the volume gone before the end", [&] { fs::rename(volume, gone); }, gone, before},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(c.atEnd))) << c.what;
        EXPECT_EQ(contentOf(c.volumeAfter), c.expected) << c.what;
        if (c.volumeAfter != volume) fs::rename(c.volumeAfter, volume);
    }
}

const char* stepName(kyd::TransferStep step) {
    static const std::map<kyd::TransferStep, const char*> names = {
        {kyd::TransferStep::Write, "write"},
        {kyd::TransferStep::SyncWritten, "sync written"},
        {kyd::TransferStep::SetAside, "set aside"},
        {kyd::TransferStep::Place, "place"},
        {kyd::TransferStep::SyncFolder, "sync folder"},
        {kyd::TransferStep::SyncVolume, "sync volume"},
        {kyd::TransferStep::Undo, "undo"},
    };
    return names.at(step);
}

// A fault at each occurrence of each step, or the volume moved away there: the transfer fails,
// the old tree is whole (also the files it had already replaced) and no temporary file is left.
TEST_F(VolumeTree, AFailureAtAnyStepKeepsTheOldTree) {
    vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
    vormtest::writeFile(volume / "new" / "other.txt", "other");
    before = contentOf(volume);
    const fs::path gone = dir / "gone";
    const struct {
        const char* what;
        int error;  // 0: the volume is moved away at that step instead
    } faults[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"volume moved away", 0}};
    int failures = 0;
    for (const auto step : {kyd::TransferStep::Write, kyd::TransferStep::SyncWritten, kyd::TransferStep::SetAside,
                            kyd::TransferStep::Place, kyd::TransferStep::SyncFolder, kyd::TransferStep::SyncVolume}) {
        for (const auto& fault : faults) {
            for (int at = 0;; ++at) {
                SCOPED_TRACE(std::string(stepName(step)) + " #" + std::to_string(at) + ": " + fault.what);
                int seen = 0;
                bool hit = false;
                const auto probe = [&](kyd::TransferStep s, const std::string&) {
                    if (s != step || seen++ != at) return 0;
                    hit = true;
                    if (fault.error != 0) return fault.error;
                    fs::rename(volume, gone);
                    return 0;
                };
                const bool written = kyd::WriteVolumeTree(volume.string(), entries(), probe);
                if (!hit) {
                    // Every occurrence of the step has been tried.
                    EXPECT_TRUE(written);
                    fs::remove_all(volume);
                    SetUp();
                    vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
                    vormtest::writeFile(volume / "new" / "other.txt", "other");
                    before = contentOf(volume);
                    break;
                }
                ++failures;
                EXPECT_FALSE(written);
                const fs::path after = fault.error != 0 ? volume : gone;
                EXPECT_EQ(contentOf(after), before);
                EXPECT_EQ(temporariesIn(after), std::vector<std::string>{});
                if (after != volume) fs::rename(after, volume);
            }
        }
    }
    // 3 writes, 1 sync of them, 2 files set aside, 3 placed, 3 folders synced, 1 volume sync; three
    // faults each.
    EXPECT_EQ(failures, 3 * (3 + 1 + 2 + 3 + 3 + 1));
}

// A folder where a file goes fails the transfer before anything is placed or set aside.
TEST_F(VolumeTree, AFolderWhereAFileGoesFailsBeforeAnythingIsPlaced) {
    const struct {
        const char* what;
        std::function<void()> prepare;
        Entries extra;
    } cases[] = {
        {"a folder on the volume", [&] { vormtest::writeFile(volume / "c.bin" / "inside", "x"); }, {}},
        {"an empty folder on the volume", [&] { fs::create_directory(volume / "c.bin"); }, {}},
        {"a folder that another entry makes",
         nullptr,
         {{Vorm::Fs::FileDetails("x", "c.bin/"), std::make_shared<ScriptedStream>("x", nullptr)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(volume);
        SetUp();
        if (c.prepare) c.prepare();
        before = contentOf(volume);
        Entries all = entries();
        all.insert(c.extra.begin(), c.extra.end());
        std::vector<std::string> steps;
        const auto probe = [&](kyd::TransferStep step, const std::string& path) {
            if (step != kyd::TransferStep::Write && step != kyd::TransferStep::Undo)
                steps.push_back(std::string(stepName(step)) + " " + path);
            return 0;
        };
        EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), all, probe));
        EXPECT_EQ(steps, std::vector<std::string>{});
        EXPECT_EQ(contentOf(volume), before);
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
    }
}

// Far more folders than a process may hold open under the usual limit of 1024 descriptors.
TEST_F(VolumeTree, ThousandsOfFoldersTransferUnderTheUsualDescriptorLimit) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    // On a memory file system where there is one, so that the syncs cost nothing.
    char shm[] = "/dev/shm/kyd-volume-XXXXXX";
    struct RemoveTree {
        fs::path path;
        ~RemoveTree() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    } memory{::mkdtemp(shm) ? fs::path(shm) : fs::path()};
    if (!memory.path.empty()) {
        volume = memory.path / "volume";
        SetUp();
    }

    // 50 folders of 100 folders each, a file in each of those; a.bin replaced at the root.
    const auto many = [] {
        Entries all;
        all.emplace(Vorm::Fs::FileDetails("a.bin", ""), std::make_shared<ScriptedStream>("new a", nullptr));
        for (int group = 0; group < 50; ++group)
            for (int folder = 0; folder < 100; ++folder) {
                const std::string path = "g" + std::to_string(group) + "/d" + std::to_string(folder) + "/";
                all.emplace(Vorm::Fs::FileDetails("f.bin", path), std::make_shared<ScriptedStream>(path, nullptr));
            }
        return all;
    };
    // Failing at the very end undoes all of it.
    const auto failAtTheEnd = [](kyd::TransferStep step, const std::string&) {
        return step == kyd::TransferStep::SyncVolume ? EIO : 0;
    };
    EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), many(), failAtTheEnd));
    EXPECT_EQ(contentOf(volume), before);

    ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), many()));
    const std::map<std::string, std::string> tree = contentOf(volume);
    EXPECT_EQ(tree.size(), before.size() + 50 + 5000 * 2);
    EXPECT_EQ(tree.at("a.bin"), "new a");
    EXPECT_EQ(tree.at("g49/d99/f.bin"), "g49/d99/");
    EXPECT_EQ(tree.at("old/kept.txt"), "kept");
    EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
}

TEST_F(VolumeTree, AnEntryThatCannotBePlacedUndoesTheOthers) {
    // "new" is a file on the volume, so no folder can be made there.
    vormtest::writeFile(volume / "new", "a file");
    before = contentOf(volume);
    EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries()));
    EXPECT_EQ(contentOf(volume), before);
}

TEST_F(VolumeTree, TemporaryFilesOfStoppedProcessesGoFromTheFoldersItOpens) {
    const pid_t stopped = vormtest::stoppedPid();
    ASSERT_GT(stopped, 0);
    ASSERT_TRUE(::kill(stopped, 0) != 0 && errno == ESRCH) << "pid " << stopped << " was taken again";
    const std::string dead = std::to_string(stopped);
    const std::string live = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    // "new" exists and is entered; "new/deep" is created by the transfer; "old" is not opened.
    fs::create_directories(volume / "new");
    vormtest::writeFile(volume / "target.txt", "target");
    const struct {
        std::string path;
        bool removed;
    } files[] = {
        {".kyd-" + dead + "-0.tmp", true},
        {"new/.kyd-" + dead + "-12.tmp", true},
        {".kyd-" + live + "-0.tmp", false},  // a live process's
        {".kyd-" + own + "-0.tmp", true},    // left by an earlier transfer of this process
        {"old/.kyd-" + dead + "-3.tmp", false},  // in a folder the transfer does not open
        {".kyd-" + dead + "-0.tmp.old", false},
        {".kyd-" + dead + "-0.tm", false},
        {"x.kyd-" + dead + "-0.tmp", false},
        {".KYD-" + dead + "-0.tmp", false},
        {".kyd-" + dead + "-.tmp", false},
        {".kyd--0.tmp", false},
        {".kyd-" + dead + ".tmp", false},
        {".kyd-" + dead + "-1a.tmp", false},
        {".kyd-+" + dead + "-0.tmp", false},
        {".kyd-" + dead + "-0-1.tmp", false},
        {".kyd-0-0.tmp", false},
        {".kyd-99999999999999999999-0.tmp", false},  // no pid
    };
    for (const auto& file : files) vormtest::writeFile(volume / file.path, "left");
    const fs::path link = volume / "new" / (".kyd-" + dead + "-1.tmp");
    fs::create_symlink("../target.txt", link);
    const fs::path folder = volume / (".kyd-" + dead + "-2.tmp");
    fs::create_directory(folder);

    const fs::path logFile = dir / "transfer.log";
    FILE* log = std::fopen(logFile.c_str(), "w");
    ASSERT_NE(log, nullptr);
    FILE* const previous = Vorm::CLog::SetPipe(Vorm::logAPP, log, logFile.string());
    const bool written = kyd::WriteVolumeTree(volume.string(), entries());
    Vorm::CLog::SetPipe(Vorm::logAPP, previous, "");
    std::fclose(log);
    ASSERT_TRUE(written);

    const std::string logText = vormtest::readFile(logFile);
    for (const auto& file : files) {
        const std::string line = std::string(file.path.find(own) == std::string::npos ? "left by a stopped process"
                                                                                        : "left by an earlier transfer") +
                                 ", removed: " + file.path + "\n";
        EXPECT_EQ(logText.find(line) != std::string::npos, file.removed) << logText;
    }
    for (const auto& file : files) EXPECT_EQ(fs::exists(volume / file.path), !file.removed) << file.path;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(vormtest::readFile(volume / "target.txt"), "target");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(vormtest::readFile(volume / "new" / "deep" / "b.bin"), "b");
    EXPECT_EQ(vormtest::readFile(volume / "c.bin"), std::string(20000, 'c'));
}

// The volume fails every call from one step of a transfer on, its undo too, and comes back at
// the same path later: the next transfer there first finishes that undo (a replaced file gets its
// old content back, nothing temporary stays), also when it fails itself or the volume is still
// failing then. Once the volume is back, a replaced file holds its old or its new content.
TEST_F(VolumeTree, AnUndoTheVolumeRefusedIsFinishedByTheNextTransfer) {
    const auto prepare = [&] {
        fs::remove_all(volume);
        SetUp();
        vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
        vormtest::writeFile(volume / "c.bin", "previous c");
        before = contentOf(volume);
    };
    std::map<std::string, std::string> after = before;  // once all entries hold
    prepare();
    ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), entries()));
    after = contentOf(volume);
    const auto replacedFilesAreWhole = [&] {
        for (const char* path : {"a.bin", "new/deep/b.bin", "c.bin"}) {
            const fs::path file = volume / path;
            ASSERT_TRUE(fs::is_regular_file(file)) << path;
            const std::string content = vormtest::readFile(file);
            EXPECT_TRUE(content == before.at(path) || content == after.at(path)) << path << ": " << content;
        }
    };

    // How the volume goes away in the first transfer: at this occurrence of this step; flickering,
    // every other step of its undo still works.
    const struct {
        const char* what;
        kyd::TransferStep step;
        int at;
        bool flickering;
    } goings[] = {
        {"while the entries are written", kyd::TransferStep::Write, 2, false},
        {"while they are placed", kyd::TransferStep::Place, 1, false},
        {"at the last sync", kyd::TransferStep::SyncVolume, 0, false},
        {"flickering while they are placed", kyd::TransferStep::Place, 1, true},
        {"flickering at the last sync", kyd::TransferStep::SyncVolume, 0, true},
    };
    enum class Next { Gone, FailsItself, Holds };
    const struct {
        const char* what;
        std::vector<Next> transfers;  // the ones after the first
    } comebacks[] = {
        {"back", {Next::Holds}},
        {"back, the next transfer failing", {Next::FailsItself}},
        {"still gone once, then back", {Next::Gone, Next::Holds}},
        {"still gone once, then back, the next failing", {Next::Gone, Next::FailsItself}},
    };
    for (const auto& going : goings) {
        for (const auto& comeback : comebacks) {
            SCOPED_TRACE(std::string(going.what) + ", " + comeback.what);
            prepare();
            int seen = 0;
            int undone = 0;
            bool gone = false;
            const auto goesAway = [&](kyd::TransferStep step, const std::string&) {
                if (step == going.step && seen++ == going.at) gone = true;
                if (gone && going.flickering && step == kyd::TransferStep::Undo) return undone++ % 2 == 0 ? EIO : 0;
                return gone ? EIO : 0;
            };
            ASSERT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), goesAway));
            ASSERT_TRUE(gone);
            EXPECT_NE(temporariesIn(volume), std::vector<std::string>{});  // what the undo could not remove
            for (const Next next : comeback.transfers) {
                const auto probe = [next](kyd::TransferStep step, const std::string&) {
                    if (next == Next::Gone) return EIO;
                    return next == Next::FailsItself && step == kyd::TransferStep::Write ? EIO : 0;
                };
                EXPECT_EQ(kyd::WriteVolumeTree(volume.string(), entries(), probe), next == Next::Holds);
                if (next != Next::Gone) replacedFilesAreWhole();
            }
            EXPECT_EQ(contentOf(volume), comeback.transfers.back() == Next::Holds ? after : before);
            EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
        }
    }
}

// A stick that fails every call once most of a large file is written, and comes back: the retry
// has the room the failed transfer took (a volume of 64 MiB, a file of 36 MiB).
TEST_F(VolumeTree, ARetryAfterTheVolumeCameBackHasTheRoomTheFailedTransferTook) {
    const kydtest::MountedTmpfs stick(volume.string(), 64u << 20);
    if (!stick.mounted())
        GTEST_SKIP() << "the stick is a tmpfs mounted over the volume folder, which needs root (CAP_SYS_ADMIN)";
    const auto large = [] {
        Entries all;
        all.emplace(Vorm::Fs::FileDetails("flash.bin", ""),
                    std::make_shared<ScriptedStream>(std::string(36u << 20, 'f'), nullptr));
        all.emplace(Vorm::Fs::FileDetails("z.txt", ""), std::make_shared<ScriptedStream>("z", nullptr));
        return all;
    };
    bool gone = false;
    const auto goneAfterTheLargeFile = [&](kyd::TransferStep step, const std::string& path) {
        gone = gone || (step == kyd::TransferStep::Write && path == "z.txt");
        return gone ? EIO : 0;
    };
    ASSERT_FALSE(kyd::WriteVolumeTree(volume.string(), large(), goneAfterTheLargeFile));
    ASSERT_EQ(temporariesIn(volume).size(), 1u);
    ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), large()));
    EXPECT_EQ(fs::file_size(volume / "flash.bin"), 36u << 20);
    EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
}

// A volume that comes back at another path first: a transfer there, failing itself, never sweeps
// the copies that the undo is still to put back; back at its own path, the undo is finished.
TEST_F(VolumeTree, CopiesStillToPutBackOutliveAVolumeBackAtAnotherPath) {
    vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
    vormtest::writeFile(volume / "c.bin", "previous c");
    before = contentOf(volume);
    failFromTheSecondPlacing();
    const fs::path elsewhere = dir / "elsewhere";
    fs::rename(volume, elsewhere);
    const auto failsItself = [](kyd::TransferStep step, const std::string&) {
        return step == kyd::TransferStep::Write ? EIO : 0;
    };
    EXPECT_FALSE(kyd::WriteVolumeTree(elsewhere.string(), entries(), failsItself));
    // Each old content is on the volume still, in its place or in a copy.
    std::multiset<std::string> contents;
    for (const auto& [path, content] : contentOf(elsewhere)) contents.insert(content);
    for (const char* path : {"a.bin", "new/deep/b.bin", "c.bin"})
        EXPECT_EQ(contents.count(before.at(path)), 1u) << path;
    fs::rename(elsewhere, volume);
    EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), failsItself));
    EXPECT_EQ(contentOf(volume), before);
    EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
}

// The stick goes while a transfer fails: the calls of its undo still seem to work (on what the
// system holds in memory) but the final sync fails, so the stick comes back holding what it held
// when it went. The next transfer to that path does that undo again before it sweeps anything: a
// replaced file is back with its old content, set aside or already replaced when the stick went.
// When the sync of that fails too, that transfer fails with nothing written, and the next one
// does the undo.
TEST_F(VolumeTree, AnUndoWhoseSyncFailedIsDoneAgainByTheNextTransfer) {
    const struct {
        const char* what;
        const char* failedPlace;  // the entry whose placing fails
        bool failsAgain;          // the sync fails in the next transfer too
    } cases[] = {
        {"a replaced file set aside, not yet replaced", "a.bin", false},
        {"a replaced file already replaced", "c.bin", false},
        {"set aside, the next sync failing too", "a.bin", true},
        {"replaced, the next sync failing too", "c.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAgainWithC();
        const fs::path medium = dir / "medium";
        fs::remove_all(medium);
        bool copied = false;
        const auto goneInTheUndo = [&](kyd::TransferStep step, const std::string& path) {
            if (step == kyd::TransferStep::Place && path == c.failedPlace) return EIO;
            if (step != kyd::TransferStep::Undo) return 0;
            // What the stick holds: its files, the same files (a stick keeps them), under their names then.
            if (!copied) fs::copy(volume, medium, fs::copy_options::recursive | fs::copy_options::create_hard_links);
            copied = true;
            return path.empty() ? EIO : 0;  // only the volume's sync fails
        };
        ASSERT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), goneInTheUndo));
        ASSERT_TRUE(copied);
        fs::remove_all(volume);
        fs::rename(medium, volume);

        if (c.failsAgain) {
            const auto syncFails = [](kyd::TransferStep step, const std::string& path) {
                return step == kyd::TransferStep::Undo && path.empty() ? EIO : 0;
            };
            EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), other(), syncFails));
            EXPECT_FALSE(fs::exists(volume / "z.txt"));
        }
        ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), other()));
        const std::map<std::string, std::string> tree = contentOf(volume);
        for (const char* path : {"a.bin", "c.bin", "old/kept.txt"}) {
            const auto found = tree.find(path);
            EXPECT_EQ(found == tree.end() ? "(missing)" : found->second.substr(0, 40), before.at(path)) << path;
        }
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
    }
}

// The volume check is asked once the volume's folder is open, before anything else, and again
// before and after the entries are placed. A folder left at the volume's path (the stick gone, its
// mount point a folder of the PC's disk) gets nothing written or removed, and the undo kept for
// the path stays kept until the volume is back; a volume gone meanwhile has the entries undone.
TEST_F(VolumeTree, OnlyTheVolumeTheDeviceBroughtUpIsWritten) {
    vormtest::writeFile(volume / "c.bin", "previous c");
    before = contentOf(volume);
    failFromTheSecondPlacing();
    const std::map<std::string, std::string> kept = contentOf(volume);  // copies still to put back
    ASSERT_NE(temporariesIn(volume), std::vector<std::string>{});

    // The stick away, its path a folder of the PC's disk, which the device's storage disowns.
    const fs::path away = dir / "away";
    fs::rename(volume, away);
    fs::create_directory(volume);
    vormtest::writeFile(volume / "pc.txt", "pc");
    int asked = 0;
    const auto disowned = [&] { return ++asked, false; };
    EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), nullptr, disowned));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(contentOf(volume), (std::map<std::string, std::string>{{"pc.txt", "pc"}}));
    fs::remove_all(volume);
    fs::rename(away, volume);
    EXPECT_EQ(contentOf(volume), kept);

    const struct {
        const char* what;
        std::vector<bool> answers;  // to each question in turn
        bool written;
    } cases[] = {
        {"not the volume", {false}, false},
        {"gone before the entries are placed", {true, false}, false},
        {"gone once they are placed", {true, true, false}, false},
        {"the volume throughout", {true, true, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> start = contentOf(volume);
        std::size_t question = 0;
        const auto isTheVolume = [&] { return c.answers.at(std::min(question++, c.answers.size() - 1)); };
        EXPECT_EQ(kyd::WriteVolumeTree(volume.string(), entries(), nullptr, isTheVolume), c.written);
        EXPECT_EQ(question, c.answers.size());
        if (!c.written && question == 1) {
            EXPECT_EQ(contentOf(volume), start);
            continue;
        }
        // The undo kept for the path was done first.
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
        if (!c.written) {
            EXPECT_EQ(contentOf(volume), before);
        }
    }
    EXPECT_EQ(vormtest::readFile(volume / "c.bin"), std::string(20000, 'c'));
}

// A put-back kept for a path never undoes what came after the failed transfer: a later transfer
// of the stick at another path that put its own files in place, or files put there by hand. The
// step is dropped and its copy removed, and no copy set aside stays on the stick.
TEST_F(VolumeTree, AKeptPutBackNeverUndoesWhatCameAfter) {
    const char* const targets[] = {"a.bin", "c.bin", "new/deep/b.bin"};
    const auto second = [] {
        Entries all;
        for (const char* name : {"a.bin", "c.bin"})
            all.emplace(Vorm::Fs::FileDetails(name, ""),
                        std::make_shared<ScriptedStream>(std::string("second ") + name, nullptr));
        all.emplace(Vorm::Fs::FileDetails("b.bin", "new/deep/"), std::make_shared<ScriptedStream>("second b", nullptr));
        return all;
    };
    const fs::path elsewhere = dir / "elsewhere";
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        std::map<std::string, std::string> content;  // of each target afterwards
    } cases[] = {
        {"a later transfer at another path",
         [&] {
             fs::rename(volume, elsewhere);
             EXPECT_TRUE(kyd::WriteVolumeTree(elsewhere.string(), second()));
             EXPECT_EQ(temporariesIn(elsewhere), std::vector<std::string>{});
             fs::rename(elsewhere, volume);
         },
         {{"a.bin", "second a.bin"}, {"c.bin", "second c.bin"}, {"new/deep/b.bin", "second b"}}},
        {"files put in their places by hand",
         [&] {
             // Each a new file (written beside it and renamed over it, as a copy that keeps the
             // old file until the new one is whole), so never the inode of the file it replaces.
             for (const char* path : targets) {
                 vormtest::writeFile(volume / (std::string(path) + ".new"), "by hand");
                 fs::rename(volume / (std::string(path) + ".new"), volume / path);
             }
         },
         {{"a.bin", "by hand"}, {"c.bin", "by hand"}, {"new/deep/b.bin", "by hand"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(volume);
        SetUp();
        vormtest::writeFile(volume / "c.bin", "previous c");
        vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
        failFromTheSecondPlacing();
        ASSERT_NE(temporariesIn(volume), std::vector<std::string>{});
        c.meanwhile();
        ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), other()));
        const std::map<std::string, std::string> tree = contentOf(volume);
        for (const char* path : targets) {
            const auto found = tree.find(path);
            EXPECT_EQ(found == tree.end() ? "(missing)" : found->second, c.content.at(path)) << path;
        }
        EXPECT_EQ(tree.at("z.txt"), "z");
        EXPECT_EQ(tree.at("old/kept.txt"), "kept");
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
    }
}

// A stick that went during a transfer comes back, as it was or mounted anew: a FAT volume numbers
// its files afresh at each mount, and its device may be another one. The steps kept for it are
// still done (each replaced file back, each set-aside copy gone); a file rewritten in place
// meanwhile, whatever its number, is not the one the failed transfer placed, and gets no copy put
// back over it.
TEST_F(VolumeTree, KeptStepsKnowTheirFilesAlsoOnAVolumeMountedAnew) {
    // The same tree with the same names, contents and times, every file under a new number.
    const auto mountedAnew = [&] {
        const fs::path medium = dir / "medium";
        fs::remove_all(medium);
        fs::copy(volume, medium, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(volume))
            if (entry.is_regular_file())
                fs::last_write_time(medium / fs::relative(entry.path(), volume), entry.last_write_time());
        fs::remove_all(volume);
        fs::rename(medium, volume);
    };
    std::map<std::string, std::string> placed;  // all entries of the transfer in place
    const struct {
        const char* what;
        std::function<void()> fails;  // the transfer during which the stick goes
        std::function<void()> meanwhile;
        std::function<std::map<std::string, std::string>()> expected;
    } cases[] = {
        {"copies to put back", [&] { failFromTheSecondPlacing(); }, nullptr, [&] { return before; }},
        {"copies to put back, the placed file rewritten in place",
         [&] {
             failFromTheSecondPlacing();
             // a.bin is the one entry placed before the stick went.
             ASSERT_EQ(vormtest::readFile(volume / "a.bin"), std::string(100000, 'a'));
         },
         [&] { vormtest::writeFile(volume / "a.bin", "by hand"); },
         [&] {
             auto tree = before;
             tree["a.bin"] = "by hand";
             return tree;
         }},
        {"copies to remove",
         [&] {
             // The stick goes once every entry is in place: it keeps the copies that the transfer
             // then removes, as its final sync fails.
             const fs::path medium = dir / "held";
             fs::remove_all(medium);
             const auto goesOncePlaced = [&](kyd::TransferStep step, const std::string& path) {
                 if (step == kyd::TransferStep::SyncVolume)
                     fs::copy(volume, medium, fs::copy_options::recursive | fs::copy_options::create_hard_links);
                 return step == kyd::TransferStep::Undo && path.empty() ? EIO : 0;
             };
             EXPECT_TRUE(kyd::WriteVolumeTree(volume.string(), entries(), goesOncePlaced));
             placed = contentOf(volume);
             fs::remove_all(volume);
             fs::rename(medium, volume);
         },
         nullptr, [&] { return placed; }},
    };
    for (const bool anew : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (anew ? ", mounted anew" : ""));
            startAgainWithC();
            c.fails();
            ASSERT_NE(temporariesIn(volume), std::vector<std::string>{});
            if (anew) mountedAnew();
            if (c.meanwhile) c.meanwhile();
            ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), other()));
            auto expected = c.expected();
            expected["z.txt"] = "z";
            EXPECT_EQ(shortly(contentOf(volume)), shortly(expected));
            EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
        }
    }
}

// What a transfer writes, the eraser of the volume can empty: a tree deeper than it reaches is
// refused before anything is written, with the reason in the log.
TEST_F(VolumeTree, TreesDeeperThanTheEraserReachesAreRefusedWhole) {
    const auto folders = [](std::size_t depth) {
        std::string path;
        for (std::size_t i = 0; i < depth; ++i) path += "d/";
        return path;
    };
    const struct {
        std::size_t depth;
        bool written;
    } cases[] = {
        {vorm::platform::MaxEraseDepth, true},
        {vorm::platform::MaxEraseDepth + 1, false},
        {300, false},
        {5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " folders deep");
        fs::remove_all(volume);
        SetUp();
        Entries all = entries();
        all.emplace(Vorm::Fs::FileDetails("leaf.txt", folders(c.depth)), std::make_shared<ScriptedStream>("leaf", nullptr));
        CapturedLog log(dir / "transfer.log");
        EXPECT_EQ(kyd::WriteVolumeTree(volume.string(), all), c.written);
        const std::string logText = log.text();
        if (!c.written) {
            EXPECT_EQ(contentOf(volume), before);
            EXPECT_NE(logText.find("folders deep, deeper than the " + std::to_string(vorm::platform::MaxEraseDepth)),
                      std::string::npos)
                << logText;
            continue;
        }
        EXPECT_EQ(vormtest::readFile(volume / folders(c.depth) / "leaf.txt"), "leaf");
        std::vector<std::string> failures;
        EXPECT_TRUE(vorm::platform::eraseFolderContent(volume.string(), failures));
        EXPECT_EQ(failures, std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(volume));
    }
}

// Two entries that the volume takes for one name (as a volume that ignores case does, shown here
// by a link that gives one entry's file, placed or still temporary, the other one's name): the
// transfer fails with nothing of it left, the old tree kept and both entries named in the log.
TEST_F(VolumeTree, TwoEntriesMeetingOnOneNameFailTheTransfer) {
    const struct {
        const char* what;
        const char* oldUpper;  // content of X.TXT before, nullptr: none
        kyd::TransferStep step;  // the link is made before this step of this entry
        const char* at;
        const char* linked;      // the content of the file linked
        const char* alias;       // as this entry's name
        const char* logged;
    } cases[] = {
        {"both new", nullptr, kyd::TransferStep::Place, "X.TXT", "upper", "x.txt", "the entries X.TXT and x.txt"},
        {"one replacing a file", "old upper", kyd::TransferStep::Place, "X.TXT", "upper", "x.txt",
         "the entries X.TXT and x.txt"},
        // "0.txt" is placed first, where the volume shows the temporary file of X.TXT.
        {"one on another's temporary file", nullptr, kyd::TransferStep::Write, "x.txt", "upper", "0.txt",
         "the entries X.TXT and 0.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(volume);
        SetUp();
        if (c.oldUpper) vormtest::writeFile(volume / "X.TXT", c.oldUpper);
        before = contentOf(volume);
        Entries all = entries();
        all.emplace(Vorm::Fs::FileDetails("X.TXT", ""), std::make_shared<ScriptedStream>("upper", nullptr));
        all.emplace(Vorm::Fs::FileDetails("x.txt", ""), std::make_shared<ScriptedStream>("lower", nullptr));
        all.emplace(Vorm::Fs::FileDetails("0.txt", ""), std::make_shared<ScriptedStream>("zero", nullptr));
        const fs::path alias = volume / c.alias;
        const auto ignoresCase = [&](kyd::TransferStep step, const std::string& path) {
            if (step != c.step || path != c.at) return 0;
            for (const std::string& temporary : temporariesIn(volume))
                if (vormtest::readFile(temporary) == c.linked) fs::create_hard_link(temporary, alias);
            return 0;
        };
        CapturedLog log(dir / "transfer.log");
        EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), all, ignoresCase));
        const std::string logText = log.text();
        EXPECT_NE(logText.find(std::string(c.logged) + " land on one name"), std::string::npos) << logText;
        // The link stands for the linked file's own name, which a volume that ignores case has
        // removed with it.
        if (fs::is_regular_file(alias)) {
            EXPECT_EQ(vormtest::readFile(alias), c.linked);
            fs::remove(alias);
        }
        EXPECT_EQ(contentOf(volume), before);
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
    }
}

// A rename that reaches the volume and still fails, its answer lost (as through a file system
// whose driver left): setting a.bin aside, placing a.bin over it, or placing the new c.bin. The
// undo decides by what the volume shows, at once or, when the volume failed every call from then
// on, in the next transfer once it is back, also after the process that kept that undo ended:
// the old tree is whole and nothing temporary stays.
TEST_F(VolumeTree, ARenameWhoseAnswerWasLostIsUndoneByWhatTheVolumeShows) {
    const struct {
        const char* what;
        kyd::TransferStep step;
        const char* path;
    } renames[] = {
        {"a.bin set aside", kyd::TransferStep::SetAside, "a.bin"},
        {"a.bin placed over the old one", kyd::TransferStep::Place, "a.bin"},
        {"c.bin placed", kyd::TransferStep::Place, "c.bin"},
    };
    enum class After { Stays, FailsEveryCall, FailsEveryCallAndTheProcessEnds };
    const auto failsItself = [](kyd::TransferStep step, const std::string&) {
        return step == kyd::TransferStep::Write ? EIO : 0;
    };
    for (const auto& rename : renames) {
        for (const After after : {After::Stays, After::FailsEveryCall, After::FailsEveryCallAndTheProcessEnds}) {
            SCOPED_TRACE(std::string(rename.what) + (after == After::Stays ? ", the volume stays"
                                                     : after == After::FailsEveryCall
                                                         ? ", the volume failing"
                                                         : ", failing, the process ending"));
            fs::remove_all(volume);
            SetUp();
            bool lost = false;
            const auto answerLost = [&](kyd::TransferStep step, const std::string& path) {
                if (lost) return after == After::Stays ? 0 : EIO;
                if (step != rename.step || path != rename.path) return 0;
                lost = true;
                // Done as the call would: a.bin onto its reserved name (the one empty temporary file
                // in the volume's folder), or the file written for the entry onto its name.
                const std::string content =
                    path == std::string("a.bin") ? std::string(100000, 'a') : std::string(20000, 'c');
                for (const fs::path temporary : temporariesIn(volume)) {
                    if (temporary.parent_path() != volume) continue;
                    const std::string there = vormtest::readFile(temporary);
                    if (step == kyd::TransferStep::SetAside && there.empty()) fs::rename(volume / path, temporary);
                    if (step == kyd::TransferStep::Place && there == content) fs::rename(temporary, volume / path);
                }
                return ECONNABORTED;
            };
            EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), answerLost));
            ASSERT_TRUE(lost);
            // The process ending takes what it kept in memory; its temporary files count as left over.
            if (after == After::FailsEveryCallAndTheProcessEnds) {
                kyd::TakeUndoIf([](const kyd::UndoStep&) { return true; });
            }
            if (after != After::Stays) {
                EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), failsItself));
            }
            EXPECT_EQ(shortly(contentOf(volume)), shortly(before));
            EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
        }
    }
}

// A transfer killed (kill -9) before each step that changes its names on the volume or syncs
// them: the next transfer onto the volume, in another process and at the same path or another,
// first finishes the undo the volume records. Every file then has its old content, or all the
// new one once the transfer was through, and nothing temporary stays.
TEST_F(VolumeTree, AKilledTransferIsUndoneByTheNextProcessToOpenTheVolume) {
    const auto prepare = [&] {
        fs::remove_all(volume);
        SetUp();
        vormtest::writeFile(volume / "new" / "deep" / "b.bin", "previous b");
        before = contentOf(volume);
    };
    prepare();
    ASSERT_TRUE(kyd::WriteVolumeTree(volume.string(), entries()));
    const std::map<std::string, std::string> after = contentOf(volume);
    const fs::path elsewhere = dir / "elsewhere";
    // Failing once all is written, it has entered every folder of the tree.
    const auto failsItself = [](kyd::TransferStep step, const std::string&) {
        return step == kyd::TransferStep::Place ? EIO : 0;
    };
    int kills = 0;
    for (int moment = 0;; ++moment) {
        prepare();
        const int status = statusOfChild([&] {
            int seen = 0;
            const auto killed = [&](kyd::TransferStep step, const std::string&) {
                if (step != kyd::TransferStep::Write && step != kyd::TransferStep::Undo && seen++ == moment)
                    ::raise(SIGKILL);
                return 0;
            };
            kyd::WriteVolumeTree(volume.string(), entries(), killed);
            return 3;
        });
        ASSERT_NE(status, -1);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;  // every moment has been tried
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        SCOPED_TRACE("killed at step " + std::to_string(moment));
        ++kills;
        const bool through = contentOf(volume).count(kyd::UndoRecordName) == 0 && moment > 1;
        fs::path at = volume;
        if (moment % 2 == 1) {
            fs::remove_all(elsewhere);
            fs::rename(volume, elsewhere);
            at = elsewhere;
        }
        EXPECT_FALSE(kyd::WriteVolumeTree(at.string(), entries(), failsItself));
        EXPECT_EQ(shortly(contentOf(at)), shortly(through ? after : before));
        EXPECT_EQ(temporariesIn(at), std::vector<std::string>{});
        if (at != volume) fs::rename(at, volume);
    }
    // The files written synced; the record written; 2 files set aside, 3 placed; 3 folders synced;
    // the record removed; the volume synced.
    EXPECT_EQ(kills, 1 + 1 + 2 + 3 + 3 + 1 + 1);
}

// A transfer replacing twelve files is killed once all are placed, and every set-aside copy is
// then lost. The next transfer puts none of them back: it fails, its log giving how many files it
// cannot put back and the first ten names, and the record stays.
TEST_F(VolumeTree, AnUndoNamesTheFirstFilesItCannotPutBackAndHowManyMore) {
    Entries twelve;
    for (int i = 0; i < 12; ++i) {
        const std::string name = std::string(i < 10 ? "f0" : "f") + std::to_string(i) + ".bin";
        vormtest::writeFile(volume / name, "old " + name);
        twelve.emplace(Vorm::Fs::FileDetails(name, ""), std::make_shared<ScriptedStream>("new " + name, nullptr));
    }
    const int status = statusOfChild([&] {
        kyd::WriteVolumeTree(volume.string(), twelve, [](kyd::TransferStep step, const std::string&) {
            if (step == kyd::TransferStep::SyncFolder) ::raise(SIGKILL);
            return 0;
        });
        return 3;
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const std::string& copy : temporariesIn(volume)) fs::remove(copy);
    CapturedLog log(dir / "next.log");
    EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), other()));
    const std::string text = log.text();
    EXPECT_NE(text.find("cannot put back the old version of 12 files: f00.bin, f01.bin, f02.bin, f03.bin, f04.bin, "
                        "f05.bin, f06.bin, f07.bin, f08.bin, f09.bin and 2 more"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(volume / kyd::UndoRecordName));
    EXPECT_FALSE(fs::exists(volume / "z.txt"));
}

// Through a driver that gives a file a new time when it renames it, the undo knows none of the
// files it owes by their size and time: it says so and does nothing, and the record stays, so that
// every later transfer onto the volume fails too, never taking its steps for done. At the third
// placing each file on the volume gets a new time, as renamed there (a later one, or the time of
// the renaming in FAT's whole even seconds), and the transfer is killed there or fails there.
TEST_F(VolumeTree, AnUndoThatCannotRecogniseItsFilesSaysSoAndCountsNothingDone) {
    const std::string unrecognised =
        "cannot finish the undo recorded on the volume: it cannot recognise the files it owes, as the volume does "
        "not keep a file's time across a rename";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> renamed;
    } drivers[] = {
        {"a later time",
         [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3)); }},
        {"the time of the renaming in whole even seconds",
         [](const fs::path& file) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) & ~time_t{1}, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         }},
    };
    for (const auto& driver : drivers) {
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(driver.what) + (killed ? ", killed" : ", failed"));
            startAgainWithC();
            int places = 0;
            const auto renamesGiveNewTimes = [&](kyd::TransferStep step, const std::string&) {
                if (step != kyd::TransferStep::Place || ++places != 3) return 0;
                for (const auto& file : fs::recursive_directory_iterator(volume))
                    if (file.is_regular_file()) driver.renamed(file.path());
                if (killed) ::raise(SIGKILL);
                return EIO;
            };
            if (killed) {
                const int status = statusOfChild([&] {
                    kyd::WriteVolumeTree(volume.string(), entries(), renamesGiveNewTimes);
                    return 3;
                });
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            } else {
                CapturedLog log(dir / "failed.log");
                EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), entries(), renamesGiveNewTimes));
                const std::string text = log.text();
                EXPECT_NE(text.find("nothing undone, " + unrecognised), std::string::npos) << text;
            }
            const std::map<std::string, std::string> left = contentOf(volume);
            ASSERT_EQ(left.count(kyd::UndoRecordName), 1u);
            for (int next = 0; next < 2; ++next) {
                CapturedLog log(dir / "next.log");
                EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), other()));
                const std::string text = log.text();
                EXPECT_NE(text.find(unrecognised), std::string::npos) << text;
                EXPECT_EQ(text.find("steps done"), std::string::npos) << text;
                EXPECT_EQ(shortly(contentOf(volume)), shortly(left));
            }
        }
    }
}

// The undo record keeps any name a volume may hold, and a record that is not one (damaged, or
// naming what lies outside the volume) is refused whole with its reason.
TEST(UndoRecord, KeepsEveryNameAndRefusesWhatIsNotOne) {
    using Kind = kyd::UndoStep::Kind;
    const std::vector<kyd::UndoStep> steps = {
        {Kind::RemoveFile, "", ".kyd-1-2.tmp", {}, kyd::FileIdentity{12, 1700000000, 999999999}},
        {Kind::PutBack, "a b/%41/-/", "- x\n\t\x7f", "été %.bin", kyd::FileIdentity{0, -5, 0},
         kyd::FileIdentity{3, 4, 5}},
        {Kind::RemoveFile, "d/", "n", "t", kyd::FileIdentity{1, 2, 3}},
        {Kind::RemoveFile, "d/", "only-by-name"},
        {Kind::RemoveFolder, "", "new"},
    };
    std::vector<kyd::UndoStep> read;
    std::string error;
    ASSERT_TRUE(kyd::ParseUndoRecord(kyd::FormatUndoRecord(steps), read, error)) << error;
    EXPECT_EQ(read, steps);
    ASSERT_TRUE(kyd::ParseUndoRecord(kyd::FormatUndoRecord({}), read, error)) << error;
    EXPECT_EQ(read, std::vector<kyd::UndoStep>{});
    // The time a record states for its own file, when it states one.
    std::optional<time_t> stamp = 7;
    ASSERT_TRUE(kyd::ParseUndoRecord(kyd::FormatUndoRecord(steps), read, error, &stamp)) << error;
    EXPECT_EQ(stamp, std::nullopt);
    ASSERT_TRUE(kyd::ParseUndoRecord(kyd::FormatUndoRecord(steps, 1700000002), read, error, &stamp)) << error;
    EXPECT_EQ(read, steps);
    EXPECT_EQ(stamp, 1700000002);

    const std::string header = "kyd-undo 1\n";
    const struct {
        std::string text;
        const char* reason;
    } damaged[] = {
        {"", "empty"},
        {"kyd-undo 2\n", "not an undo record"},
        {"kyd-undo 12\n", "not an undo record"},
        {"kyd-undo 1 \n", "not an undo record"},
        {"kyd-undo 1 -4\n", "not an undo record"},
        {"kyd-undo 1 4x\n", "not an undo record"},
        {"kyd-undo 1 99999999999999999999\n", "not an undo record"},
        {header + "remove - a - 1.2.3 -", "ends inside line 2"},
        {header + "remove - a - 1.2.3 -\nmove - a - - -\n", "damaged at line 3"},
        {header + "remove ../ a - - -\n", "damaged at line 2"},
        {header + "remove %2E%2E/ a - - -\n", "damaged at line 2"},
        {header + "remove /abs/ a - - -\n", "damaged at line 2"},
        {header + "remove d a - - -\n", "damaged at line 2"},
        {header + "remove - a/b - - -\n", "damaged at line 2"},
        {header + "remove - %2E%2E - - -\n", "damaged at line 2"},
        {header + "remove - a%00 - - -\n", "damaged at line 2"},
        {header + "remove - a%4 - - -\n", "damaged at line 2"},
        {header + "remove - a - 1.2 -\n", "damaged at line 2"},
        {header + "remove - a - -1.2.3 -\n", "damaged at line 2"},
        {header + "remove - a - 1.2.1000000000 -\n", "damaged at line 2"},
        {header + "remove - a - 1.2.3 1.2.3\n", "damaged at line 2"},
        {header + "put-back - a - 1.2.3 -\n", "damaged at line 2"},
        {header + "put-back - a b - -\n", "damaged at line 2"},
        {header + "remove-folder - a b - -\n", "damaged at line 2"},
        {header + "remove - a -  1.2.3 -\n", "damaged at line 2"},
        {header + "remove - a - 1.2.3 - extra\n", "damaged at line 2"},
    };
    for (const auto& c : damaged) {
        EXPECT_FALSE(kyd::ParseUndoRecord(c.text, read, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

// A record the volume holds that is not one, or that another process is writing under that name:
// the transfer fails with the reason in the log and nothing written or removed; an entry that
// would take the record's name fails the transfer too.
TEST_F(VolumeTree, AnUndoRecordThatCannotBeReadStopsTheTransferWithNothingChanged) {
    const fs::path record = volume / kyd::UndoRecordName;
    // A copy the record may name, of a process no longer running: never swept while the record
    // is not read.
    const std::string copy = ".kyd-" + std::to_string(vormtest::stoppedPid()) + "-0.tmp";
    int held = -1;  // the record, as a transfer under way holds it
    const struct {
        const char* what;
        std::function<void()> prepare;
        Entries extra;
        const char* logged;
    } cases[] = {
        {"damaged",
         [&] { vormtest::writeFile(record, "kyd-undo 1\nremove ../ x - - -\n"); },
         {},
         "the undo record is damaged at line 2"},
        {"a folder", [&] { fs::create_directories(record / "x"); }, {}, "not a file of an undo record's size"},
        {"held by a transfer under way",
         [&] {
             struct stat status {};
             ASSERT_EQ(::stat((volume / copy).c_str(), &status), 0);
             vormtest::writeFile(
                 record,
                 kyd::FormatUndoRecord({{kyd::UndoStep::Kind::RemoveFile, "", copy, {}, kyd::IdentityOf(status)}}));
             held = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         },
         {},
         "a transfer under way holds it"},
        {"an entry of its name",
         nullptr,
         {{Vorm::Fs::FileDetails(kyd::UndoRecordName, ""), std::make_shared<ScriptedStream>("x", nullptr)}},
         ": name in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(volume);
        SetUp();
        vormtest::writeFile(volume / copy, "a copy");
        if (c.prepare) c.prepare();
        before = contentOf(volume);
        if (!c.extra.empty()) before.erase(copy);  // with no record, a leftover like any other
        Entries all = entries();
        all.insert(c.extra.begin(), c.extra.end());
        CapturedLog log(dir / "transfer.log");
        EXPECT_FALSE(kyd::WriteVolumeTree(volume.string(), all));
        const std::string logText = log.text();
        EXPECT_NE(logText.find(c.logged), std::string::npos) << logText;
        EXPECT_EQ(shortly(contentOf(volume)), shortly(before));
        if (held >= 0) ::close(std::exchange(held, -1));
    }
}

// Another process opens the record of a transfer under way just as that transfer ends: it removes
// its record and lets go of it, maybe to write its next one. The record opened then is no longer
// the volume's: nothing of it is undone, and the record at its name is never removed.
TEST_F(VolumeTree, ARecordItsTransferRemovedWhileAnotherOpenedItIsNeverUndone) {
    // The transfer, stopped when all is placed and only its record is left to remove: it holds
    // the record (held) while a transfer in this process opens it.
    const fs::path record = volume / kyd::UndoRecordName;
    int held = -1;
    const auto placedAndHeld = [&] {
        fs::remove_all(volume);
        SetUp();
        const int status = statusOfChild([&] {
            int records = 0;
            const auto killed = [&](kyd::TransferStep step, const std::string&) {
                if (step == kyd::TransferStep::Record && records++ == 1) ::raise(SIGKILL);
                return 0;
            };
            kyd::WriteVolumeTree(volume.string(), entries(), killed);
            return 3;
        });
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status));
        held = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    };
    const struct {
        const char* what;
        bool nextRecord;  // the transfer writes its next record and holds it
    } cases[] = {{"its transfer through", false}, {"its next transfer under way", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        placedAndHeld();
        std::map<std::string, std::string> expected;
        bool ended = false;
        const auto endsMeanwhile = [&](kyd::TransferStep step, const std::string& path) {
            if (ended || step != kyd::TransferStep::Record || path != kyd::UndoRecordName) return 0;
            ended = true;
            fs::remove(record);
            ::close(std::exchange(held, -1));
            if (c.nextRecord) {
                vormtest::writeFile(record, kyd::FormatUndoRecord({{kyd::UndoStep::Kind::RemoveFolder, "", "old"}}));
                held = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
                ::flock(held, LOCK_EX);
            }
            expected = contentOf(volume);
            return 0;
        };
        EXPECT_EQ(kyd::WriteVolumeTree(volume.string(), other(), endsMeanwhile), !c.nextRecord);
        ASSERT_TRUE(ended);
        if (!c.nextRecord) {
            // The set-aside copies are a stopped process's leftovers: they go.
            std::erase_if(expected, [](const auto& file) {
                return file.first.starts_with(".kyd-") && file.first.ends_with(".tmp");
            });
            expected["z.txt"] = "z";
        }
        EXPECT_EQ(shortly(contentOf(volume)), shortly(expected));
        EXPECT_TRUE(vormtest::readFile(volume / "a.bin") == std::string(100000, 'a'));
        if (held >= 0) ::close(std::exchange(held, -1));
    }
}

// A volume that renames only with replacing (as a FUSE file system answers a rename that must not
// replace, once no file has the name): the record still takes its name only while it is free.
// Another transfer's record that came meanwhile is never replaced (that transfer fails, nothing of
// it left); with none, the transfer holds and leaves neither its record nor a temporary file.
TEST_F(VolumeTree, TheRecordNeverReplacesAnotherOnAVolumeThatRenamesOnlyWithReplacing) {
    const fs::path record = volume / kyd::UndoRecordName;
    const std::string others = kyd::FormatUndoRecord({{kyd::UndoStep::Kind::RemoveFolder, "", "old"}});
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another record came meanwhile" : "no other record");
        fs::remove_all(volume);
        SetUp();
        const int status = statusOfChild([&] {
            // renameat2 with RENAME_NOREPLACE answers EINVAL.
            struct sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
                BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                return 2;
            const auto meanwhile = [&](kyd::TransferStep step, const std::string&) {
                if (another && step == kyd::TransferStep::Record && !fs::exists(record))
                    vormtest::writeFile(record, others);
                return 0;
            };
            return kyd::WriteVolumeTree(volume.string(), entries(), meanwhile) ? 0 : 1;
        });
        ASSERT_TRUE(status != -1 && WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter";
        EXPECT_EQ(WEXITSTATUS(status), another ? 1 : 0);
        if (another) {
            auto expected = before;
            expected[kyd::UndoRecordName] = others;
            EXPECT_EQ(shortly(contentOf(volume)), shortly(expected));
        } else {
            EXPECT_EQ(contentOf(volume).count(kyd::UndoRecordName), 0u);
            EXPECT_TRUE(vormtest::readFile(volume / "a.bin") == std::string(100000, 'a'));
        }
        EXPECT_EQ(temporariesIn(volume), std::vector<std::string>{});
    }
}

}  // namespace
