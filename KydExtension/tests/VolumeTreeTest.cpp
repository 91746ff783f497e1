// Writing an archive's tree onto a volume folder: all entries in place, or nothing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KydExtension/VolumeTree.h"
#include "outside/Skarn/CLog.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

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

// Every path under folder whose name is a temporary file's (".kyd-" ... ".tmp").
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".kyd-") && name.ends_with(".tmp")) found.push_back(entry.path().string());
    }
    return found;
}

const char* stepName(kyd::TransferStep step) {
    static const std::map<kyd::TransferStep, const char*> names = {
        {kyd::TransferStep::Write, "write"},
        {kyd::TransferStep::SetAside, "set aside"},
        {kyd::TransferStep::Place, "place"},
        {kyd::TransferStep::SyncFolder, "sync folder"},
        {kyd::TransferStep::SyncVolume, "sync volume"},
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
    for (const auto step : {kyd::TransferStep::Write, kyd::TransferStep::SetAside, kyd::TransferStep::Place,
                            kyd::TransferStep::SyncFolder, kyd::TransferStep::SyncVolume}) {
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
    // 3 writes, 2 files set aside, 3 placed, 3 folders synced, 1 volume sync; three faults each.
    EXPECT_EQ(failures, 3 * (3 + 2 + 3 + 3 + 1));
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
            if (step != kyd::TransferStep::Write) steps.push_back(std::string(stepName(step)) + " " + path);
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
        {".kyd-" + own + "-0.tmp", false},   // this process's own, also the name its first entry would take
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
        const std::string line = "left by a stopped process, removed: " + file.path + "\n";
        EXPECT_EQ(logText.find(line) != std::string::npos, file.removed) << logText;
    }
    for (const auto& file : files) EXPECT_EQ(fs::exists(volume / file.path), !file.removed) << file.path;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(vormtest::readFile(volume / "target.txt"), "target");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(vormtest::readFile(volume / "new" / "deep" / "b.bin"), "b");
    EXPECT_EQ(vormtest::readFile(volume / "c.bin"), std::string(20000, 'c'));
}

}  // namespace
