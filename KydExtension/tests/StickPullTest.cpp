// A simulated stick pulled between two renames of a transfer: whatever it holds then, wherever it
// comes back and whatever stood at its path meanwhile, every file it had keeps a whole version.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "Flaskor/tests/SimVustikRun.h"
#include "KydExtension/UnfinishedUndo.h"
#include "KydExtension/VolumeTree.h"
#include "KydExtension/tests/TemporaryFiles.h"
#include "KydExtension/tests/VersionedTree.h"
#include "platform/usbstorage/UsbStorage.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using kydtest::Entries;
using kydtest::temporariesIn;
using kydtest::transferOf;
using kydtest::VersionedFiles;

// The entries with x1.bin, x2.bin and x3.bin added in the volume's folder: six temporary files,
// five of them in the folder where a.bin's copy goes.
Entries withThreeMore(Entries entries) {
    for (const char* name : {"x1.bin", "x2.bin", "x3.bin"})
        entries.emplace(Vorm::Fs::FileDetails(name, ""), std::make_shared<std::istringstream>("x"));
    return entries;
}

// A private folder on the memory file system where there is one, removed with its content: the
// many syncs of these transfers cost nothing there, where on a busy disk each may take long.
struct MemoryFolder {
    MemoryFolder() {
        char name[] = "/dev/shm/kyd-stick-XXXXXX";
        if (::mkdtemp(name)) path = name;
    }
    ~MemoryFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

class StickPull : public ::testing::Test {
protected:
    void TearDown() override { forgetKeptSteps(); }

    // Plugs a stick that holds the tree at root (moved there) as the volume id, published whole
    // as the simulator publishes its volumes.
    void plug(const fs::path& root, const std::string& id) {
        const fs::path made = sim.volumes() / ".made";
        fs::create_directories(made);
        fs::rename(root, made / "root");
        fs::rename(made, sim.volumes() / id);
    }

    // Plugs a stick with the version's files and old/kept.txt as the volume id.
    void plugWith(const std::string& version, const std::string& id) {
        const fs::path root = dir / "made";
        for (const fs::path path : VersionedFiles) vormtest::writeFile(root / path, version + " " + path.string());
        vormtest::writeFile(root / "old" / "kept.txt", "kept");
        plug(root, id);
    }

    void unplug(const std::string& id) { fs::remove_all(sim.volumes() / id); }

    // A transfer onto the volume id that holds while the storage shows there the volume it
    // showed when the transfer began.
    bool transfer(const std::string& id, const Entries& entries, const kyd::TransferProbe& probe = nullptr) {
        const std::string volume = sim.volumePath(id);
        const auto detected = storage->identify(volume);
        return kyd::WriteVolumeTree(volume, entries, probe, [&] { return storage->identify(volume) == detected; });
    }

    enum class After { GoesOnInMemory, FailsEveryCall };
    struct Pull {
        std::string at;          // where it fell, empty until then
        bool allPlaced = false;  // once every entry was placed
    };

    // A probe that pulls the stick id before the moment-th set-aside or placing rename of the
    // transfer, or before its first folder sync: what the stick holds then (its files under their
    // names at that moment) goes to `pulled`, and the volume loses its medium. From then on the
    // system goes on in memory, every sync failing, or fails every call.
    kyd::TransferProbe pullAt(int moment, After after, const std::string& id, Pull& pull) {
        auto boundaries = std::make_shared<int>(0);
        return [=, this, &pull](kyd::TransferStep step, const std::string& path) {
            const bool boundary = step == kyd::TransferStep::SetAside || step == kyd::TransferStep::Place ||
                                  step == kyd::TransferStep::SyncFolder;
            if (pull.at.empty() && boundary && (*boundaries)++ == moment) {
                pull.allPlaced = step == kyd::TransferStep::SyncFolder;
                pull.at = step == kyd::TransferStep::SetAside ? "before setting aside " + path
                          : step == kyd::TransferStep::Place  ? "before placing " + path
                                                              : std::string("once all are placed");
                fs::remove_all(pulled);
                fs::copy(sim.volumePath(id), pulled, fs::copy_options::recursive | fs::copy_options::create_hard_links);
                vormtest::writeFile(sim.volumes() / id / "flags", "no-medium\n");
            }
            if (pull.at.empty()) return 0;
            if (after == After::FailsEveryCall) return EIO;
            const bool sync = step == kyd::TransferStep::SyncFolder || step == kyd::TransferStep::SyncVolume ||
                              (step == kyd::TransferStep::Undo && path.empty());
            return sync ? EIO : 0;
        };
    }

    // The version of each target on the volume id.
    std::map<std::string, std::string> versionsOn(const std::string& id) {
        return kydtest::versionsOn(sim.volumePath(id));
    }

    // A transfer onto the volume id that fails itself: each target is then one of versions. Then
    // one that holds: every target is its new version, and no copy is left, to put back or not.
    void laterTransfersKeep(const std::string& id, const std::set<std::string>& versions) {
        const auto failsItself = [](kyd::TransferStep step, const std::string&) {
            return step == kyd::TransferStep::Write ? EIO : 0;
        };
        EXPECT_FALSE(transfer(id, transferOf("later"), failsItself));
        for (const auto& [path, version] : versionsOn(id))
            EXPECT_EQ(versions.count(version), 1u) << path << ": " << version;
        EXPECT_TRUE(transfer(id, transferOf("last")));
        for (const auto& [path, version] : versionsOn(id)) EXPECT_EQ(version, "last") << path;
        EXPECT_EQ(vormtest::readFile(fs::path(sim.volumePath(id)) / "old" / "kept.txt"), "kept");
        EXPECT_EQ(temporariesIn(sim.volumePath(id)), std::vector<std::string>{});
        EXPECT_EQ(kyd::CopiesToPutBack().size(), 0u);
    }

    // The steps kept by the earlier cases, which used the same volume paths.
    void forgetKeptSteps() {
        for (const char* id : {"stick", "stick-2"}) kyd::TakeUndo(sim.volumePath(id));
    }

    MemoryFolder memory;
    vormtest::TempDir temp;
    const fs::path dir = memory.path.empty() ? temp.path() : memory.path;  // the sticks' file system
    const fs::path pulled = dir / "pulled";                                // what a pulled stick holds
    flaskortest::SimVustikRun sim{"", 0, dir};
    std::unique_ptr<vorm::platform::UsbStorageBackend> storage = vorm::platform::usbStorageBackend();
};

// The stick is pulled before a set-aside or placing rename of the transfer reaches it, or once all
// are placed. The system either goes on in memory (the renames of the transfer and of its undo
// seem done, every sync fails) or fails every call from then on. The stick comes back at its path
// or at another, maybe after another stick was there and took a transfer; a later transfer onto it
// fails itself. Each file it had is then its old or its new version, never missing, and a transfer
// that holds leaves no copy behind.
TEST_F(StickPull, EveryFileKeepsAWholeVersionWhereverThePullFell) {
    const struct {
        const char* what;
        bool otherStickFirst;
        const char* backAt;
    } comebacks[] = {
        {"back at its path", false, "stick"},
        {"back at another path", false, "stick-2"},
        {"another stick at its path first, then back there", true, "stick"},
        {"another stick at its path first, then back at another path", true, "stick-2"},
    };
    int cases = 0;
    for (const After after : {After::GoesOnInMemory, After::FailsEveryCall}) {
        Pull pull;
        for (int moment = 0; !pull.allPlaced; ++moment) {
            for (const auto& comeback : comebacks) {
                forgetKeptSteps();
                plugWith("old", "stick");
                pull = {};
                EXPECT_FALSE(transfer("stick", transferOf("new"), pullAt(moment, after, "stick", pull)));
                ASSERT_FALSE(pull.at.empty());
                SCOPED_TRACE(std::string(after == After::GoesOnInMemory ? "going on in memory" : "failing every call") +
                             ", pulled " + pull.at + ", " + comeback.what);
                ++cases;
                unplug("stick");
                if (comeback.otherStickFirst) {
                    plugWith("other", "stick");
                    EXPECT_TRUE(transfer("stick", transferOf("for the other")));
                    for (const auto& [path, version] : versionsOn("stick")) EXPECT_EQ(version, "for the other") << path;
                    unplug("stick");
                }
                plug(pulled, comeback.backAt);
                laterTransfersKeep(comeback.backAt, {"old", "new"});
                unplug(comeback.backAt);
            }
        }
    }
    // Before each of the three set-aside and placing renames, and once all are placed.
    EXPECT_EQ(cases, 2 * 7 * 4);
}

// Names of temporary files are used again once free. A transfer fails with the stick gone before
// it set anything aside, which keeps the removal of its temporary files, known by name alone, for
// the stick's path. The stick comes back at another path, where a transfer is pulled with a.bin
// set aside under one of those names and not yet placed. Back at its first path, the kept removal
// never takes that copy: a.bin is put back.
TEST_F(StickPull, AKeptRemovalByNameNeverTakesALaterCopy) {
    plugWith("old", "stick");
    Pull first;
    EXPECT_FALSE(
        transfer("stick", withThreeMore(transferOf("first")), pullAt(0, After::FailsEveryCall, "stick", first)));
    ASSERT_EQ(first.at, "before setting aside a.bin");
    unplug("stick");
    plug(pulled, "stick-2");

    Pull second;
    EXPECT_FALSE(transfer("stick-2", transferOf("new"), pullAt(1, After::GoesOnInMemory, "stick-2", second)));
    ASSERT_EQ(second.at, "before placing a.bin");
    unplug("stick-2");
    plug(pulled, "stick");
    laterTransfersKeep("stick", {"old", "new"});
    for (const char* name : {"x1.bin", "x2.bin", "x3.bin"})
        EXPECT_FALSE(fs::exists(fs::path(sim.volumePath("stick")) / name));
}

// A stick pulled with files set aside stays away: the put-backs kept for it wait. Another stick at
// its path takes a transfer pulled before anything was placed, whose temporary files bear the
// names of those copies (names are used again once free). Back at the path, that stick takes a
// transfer that holds: none of the pulled transfer's files stays on it. The first stick, back
// later at another path, still gets its files put back.
TEST_F(StickPull, CopiesKeptForAStickAwaySpareNoOtherFileOfTheirNames) {
    plugWith("old", "stick");
    Pull first;
    EXPECT_FALSE(transfer("stick", transferOf("new"), pullAt(1, After::GoesOnInMemory, "stick", first)));
    ASSERT_EQ(first.at, "before placing a.bin");
    const fs::path away = dir / "away";
    fs::rename(pulled, away);
    unplug("stick");

    plugWith("other", "stick");
    Pull second;
    EXPECT_FALSE(
        transfer("stick", withThreeMore(transferOf("second")), pullAt(0, After::GoesOnInMemory, "stick", second)));
    ASSERT_EQ(second.at, "before setting aside a.bin");
    unplug("stick");
    plug(pulled, "stick");
    EXPECT_TRUE(transfer("stick", transferOf("last")));
    for (const auto& [path, version] : versionsOn("stick")) EXPECT_EQ(version, "last") << path;
    EXPECT_EQ(temporariesIn(sim.volumePath("stick")), std::vector<std::string>{});
    unplug("stick");

    plug(away, "stick-2");
    laterTransfersKeep("stick-2", {"old", "new"});
}

// The process ends while the stick is away: what it kept in memory is gone and its temporary
// files count as left over. Wherever the pull fell, the stick carries the undo it still needs:
// back at its path or at another, the next transfer finishes it first, and every file it had is
// its old version.
TEST_F(StickPull, TheStickCarriesItsUndoToTheNextProcess) {
    int cases = 0;
    for (const After after : {After::GoesOnInMemory, After::FailsEveryCall}) {
        Pull pull;
        for (int moment = 0; !pull.allPlaced; ++moment) {
            for (const char* backAt : {"stick", "stick-2"}) {
                plugWith("old", "stick");
                pull = {};
                EXPECT_FALSE(transfer("stick", transferOf("new"), pullAt(moment, after, "stick", pull)));
                ASSERT_FALSE(pull.at.empty());
                SCOPED_TRACE(std::string(after == After::GoesOnInMemory ? "going on in memory" : "failing every call") +
                             ", pulled " + pull.at + ", back at " + backAt);
                ++cases;
                unplug("stick");
                kyd::TakeUndoIf([](const kyd::UndoStep&) { return true; });
                plug(pulled, backAt);
                laterTransfersKeep(backAt, {"old"});
                unplug(backAt);
            }
        }
    }
    EXPECT_EQ(cases, 2 * 7 * 2);
}

}  // namespace
