// Formatting and erasing on volumes of the simulated device, read back with libblkid and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Flaskor/VolumePreparation.h"
#include "Flaskor/tests/SimVustikRun.h"
#include "platform/process/RunProgram.h"
#include "platform/usbstorage/FileSystemProbe.h"

namespace fs = std::filesystem;
using flaskortest::logText;
using flaskortest::SimVustikRun;
using vorm::platform::findTool;
using vorm::platform::probeFileSystem;
using vorm::platform::runProgram;

namespace {

// Opens the log before each test, which empties the file, so a test reads just its own lines. The
// storage backend is fetched anew in each format call, after the test has started its simulator.
class VolumePreparation : public testing::Test {
protected:
    void SetUp() override { log.openIfClosed(); }
    void TearDown() override { log.close(); }

    bool format(const std::string& volume, const std::string& fileSystem, bool quick = true) {
        const auto storage = vorm::platform::usbStorageBackend();
        return flaskor::formatDeviceIfNeeded(log, *storage, volume, fileSystem, quick);
    }

    // The volume path ends in the root folder and the image lies beside it: volumes/stick/root
    // gives volumes/stick/image.
    static std::string image(const std::string& volume) { return fs::path(volume).parent_path() / "image"; }

    // What mtools' minfo reports for the image, "" when it cannot read it.
    static std::string mtoolsInfo(const std::string& image) {
        const auto minfo = findTool("minfo");
        if (!minfo) return "";
        vormtest::TempDir out;
        const auto sh = findTool("sh");
        // After -c and the script, the next arguments become $0, $1 and $2: minfo, the image and
        // the output file. Passed this way and quoted in the script, paths with spaces or quotes
        // reach minfo unchanged. The shell is there for the redirection into the file.
        if (runProgram(*sh, {"sh", "-c", "\"$0\" -i \"$1\" :: > \"$2\"", minfo->string(), image,
                             (out / "info").string()}) != 0)
            return "";
        return vormtest::readFile(out / "info");
    }

    flaskor::FlaskorLog log;
};

}  // namespace

TEST_F(VolumePreparation, FormatsOnlyWhenTheFileSystemDiffersAndReadsItBack) {
    SimVustikRun sim("existing stick\n", 1);
    const std::string volume = sim.volumePath("stick");
    // The stick starts as plain FAT, which is not FAT32, so the first request has to format and
    // kept.txt is lost.
    ASSERT_EQ(probeFileSystem(image(volume)), "FAT");
    vormtest::writeFile(volume + "/kept.txt", "k");

    EXPECT_TRUE(format(volume, "FAT32"));
    EXPECT_EQ(probeFileSystem(image(volume)), "FAT32");
    EXPECT_NE(mtoolsInfo(image(volume)).find("disk type=\"FAT32"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(volume));

    // The file tells whether the second FAT32 request formatted: it survives because the file
    // system is already the one asked for.
    vormtest::writeFile(volume + "/new.txt", "n");
    EXPECT_TRUE(format(volume, "FAT32"));
    EXPECT_TRUE(fs::exists(volume + "/new.txt"));
    EXPECT_NE(logText().rfind("formatDeviceIfNeeded :   formatting not required "), std::string::npos);

    EXPECT_TRUE(format(volume, "NTFS", true));
    EXPECT_EQ(probeFileSystem(image(volume)), "NTFS");
    // Asking for NTFS again succeeds too; the FAT32 request after it has to format once more.
    EXPECT_TRUE(format(volume, "NTFS"));
    EXPECT_TRUE(format(volume, "FAT32"));
    EXPECT_EQ(probeFileSystem(image(volume)), "FAT32");
    const std::string text = logText();
    EXPECT_NE(text.find("formatDeviceIfNeeded :  quick/full formatting has succeeded ! \n"), std::string::npos);
    // The two spaces after FAT make this match the reading of the original file system and not a
    // later one of FAT32.
    EXPECT_NE(text.find("getVolumeFileSystem !! FAT  \n"), std::string::npos) << text;
    EXPECT_NE(text.find("formatDeviceIfNeeded after formatMedia 1  fileSystem:NTFS- -  \n"), std::string::npos) << text;
}

// The volume check is asked once the file system is read and again once a formatting has run: a
// volume that left meanwhile, or while it was formatted, is reported as not formatted.
TEST_F(VolumePreparation, FormatSucceedsOnlyWhileThePathIsTheVolume) {
    SimVustikRun sim("existing stick\n", 1);
    const std::string volume = sim.volumePath("stick");
    // With {true, false} the format runs between the two questions: the image ends up as FAT32 and
    // the result is still false. With {false} the question is asked once and the image stays NTFS.
    const struct {
        const char* what;
        std::vector<bool> answers;  // to each question in turn
        bool formatted;             // the result
        bool ran;                   // the volume holds FAT32 afterwards
        const char* logged;
    } cases[] = {
        {"not the volume", {false}, false, false, "not the volume of the device, nothing formatted \n"},
        {"gone during the format", {true, false}, false, true, "the volume went during the format \n"},
        {"the volume throughout",
         {true, true},
         true,
         true,
         "formatDeviceIfNeeded after formatMedia 1  fileSystem:FAT32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from NTFS, made without a volume check, so the FAT32 request below
        // needs a real format whatever the round before left.
        ASSERT_TRUE(format(volume, "NTFS"));
        std::size_t asked = 0;
        // Hands out the answers in turn and repeats the last one when asked too often. A surplus
        // question thus does not throw here but shows in the count checked below.
        const auto isTheVolume = [&] { return c.answers.at(std::min(asked++, c.answers.size() - 1)); };
        const auto storage = vorm::platform::usbStorageBackend();
        EXPECT_EQ(flaskor::formatDeviceIfNeeded(log, *storage, volume, "FAT32", true, isTheVolume), c.formatted);
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_EQ(probeFileSystem(image(volume)), c.ran ? "FAT32" : "NTFS");
        EXPECT_NE(logText().rfind(c.logged), std::string::npos) << logText();
    }
}

TEST_F(VolumePreparation, RefusesOtherNamesAndWhatCannotBeIdentified) {
    // With this scenario the probe finds no file system in the image, as the last check of the
    // test confirms.
    SimVustikRun sim("filesystem none\nexisting blank\n", 1);
    const std::string blank = sim.volumePath("blank");
    // Names are matched by exact spelling. "FAT" is refused as a request although the probe can
    // report it, and the empty name is refused like the others. The 1 in the expected log is the
    // quick argument, true by default.
    for (const char* name : {"fat32", "exFAT", "ntfs", "FAT", ""}) {
        EXPECT_FALSE(format(blank, name)) << name;
        EXPECT_NE(logText().rfind(std::string("formatDeviceIfNeeded ") + name +
                                  " quick format : 1 \n"
                                  "formatDeviceIfNeeded :  not managed format \n"),
                  std::string::npos)
            << name;
    }
    EXPECT_FALSE(format("", "FAT32"));
    EXPECT_NE(logText().rfind("formatDeviceIfNeeded :  not volume path \n"), std::string::npos);

    // Never format a volume whose file system cannot be read: unformatted, gone, or not a volume.
    for (const std::string& volume : {blank, sim.volumePath("gone"), (sim.folder() / "elsewhere").string()}) {
        EXPECT_FALSE(format(volume, "FAT32")) << volume;
        // The 0 and the empty name after "fileSystem:" show that no format ran: the call gives up
        // once the first reading has failed.
        EXPECT_NE(logText().rfind("Fail to get volume information! \n"
                                  "fail to get initial file system  \n"
                                  "formatDeviceIfNeeded after formatMedia 0  fileSystem:- -  \n"),
                  std::string::npos)
            << volume;
    }
    EXPECT_FALSE(probeFileSystem(image(blank)));
}

TEST_F(VolumePreparation, EraseEmptiesTheTreeAndFollowsNoLink) {
    SimVustikRun sim("existing stick\n", 1);
    const std::string volume = sim.volumePath("stick");
    vormtest::TempDir outside;
    vormtest::writeFile(outside / "keep/precious.txt", "p");
    // Three folders with three files each, all one level further down in sub, so the erase must
    // empty sub and then its parent before either can go.
    for (int d = 0; d < 3; ++d) {
        for (int f = 0; f < 3; ++f)
            vormtest::writeFile(volume + "/d" + std::to_string(d) + "/sub/f" + std::to_string(f), "x");
    }
    // One link points to a folder from inside the tree, the other to a file from the root. The
    // erase must remove the links themselves; following the first would delete precious.txt.
    fs::create_symlink(outside / "keep", volume + "/d0/linkToFolder");
    fs::create_symlink(outside / "keep/precious.txt", volume + "/linkToFile");
    EXPECT_TRUE(flaskor::eraseDevice(log, volume));
    EXPECT_TRUE(fs::is_directory(volume));
    EXPECT_TRUE(fs::is_empty(volume));
    EXPECT_EQ(vormtest::readFile(outside / "keep/precious.txt"), "p");
    // An erase that removed something closes the log, so openIfClosed below starts an empty file.
    EXPECT_FALSE(log.isOpen());
    EXPECT_NE(logText().find("Start eraseDevice !! \n file name "), std::string::npos);
    EXPECT_NE(logText().find("end eraseDevice \n"), std::string::npos);

    // Nothing to erase: true at once, and the log stays open.
    log.openIfClosed();
    EXPECT_TRUE(flaskor::eraseDevice(log, volume));
    EXPECT_TRUE(log.isOpen());
    EXPECT_NE(logText().find(" no need to erase  \n"), std::string::npos);

    EXPECT_FALSE(flaskor::eraseDevice(log, ""));
    // The erase with an empty path has closed the log, so opening it here empties the file. That
    // is why the text compared below holds just the run on the missing folder.
    log.openIfClosed();
    EXPECT_FALSE(flaskor::eraseDevice(log, volume + "/missing"));
    EXPECT_EQ(logText(), "Start eraseDevice !! \nend eraseDevice \n");
}

// The erase asks whether the path is still the volume once its root is open, and again when all is
// removed: nothing is removed from a folder that is not the volume, and a volume gone meanwhile
// fails the erase.
TEST_F(VolumePreparation, EraseActsOnlyWhileThePathIsTheVolume) {
    SimVustikRun sim("existing stick\n", 1);
    const std::string volume = sim.volumePath("stick");
    const struct {
        const char* what;
        std::vector<bool> answers;  // to each question in turn
        bool erased;
        const char* logged;
    } cases[] = {
        {"not the volume", {false}, false, "Start eraseDevice !! \nnot the volume of the device, nothing erased \nend"},
        {"gone during the erase", {true, false}, false, "the volume went during the erase \nFail to erase"},
        {"the volume throughout", {true, true}, true, " file name "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are written again for each case, because the cases that pass the first
        // question remove them.
        vormtest::writeFile(volume + "/d/a.bin", "a");
        vormtest::writeFile(volume + "/b.bin", "b");
        // The erase closes the log at the end of a case; opening it again empties the file, so the
        // text checked below comes from this case alone.
        log.openIfClosed();
        std::size_t asked = 0;
        const auto isTheVolume = [&] { return c.answers.at(std::min(asked++, c.answers.size() - 1)); };
        EXPECT_EQ(flaskor::eraseDevice(log, volume, isTheVolume), c.erased);
        EXPECT_EQ(asked, c.answers.size());
        // The first answer alone decides whether anything is removed. With {true, false} the
        // folder is emptied and the erase still reports false.
        EXPECT_EQ(fs::is_empty(volume), c.answers.front());
        EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
    }
    // Nothing to erase in a folder that is not the volume: still false.
    log.openIfClosed();
    // The last case left the folder empty, which by itself would give true, as the test above
    // shows; the failed volume check must win.
    EXPECT_FALSE(flaskor::eraseDevice(log, volume, [] { return false; }));
}

TEST_F(VolumePreparation, EraseReportsWhatItCouldNotRemove) {
    SimVustikRun sim("existing stick\n", 1);
    const std::string volume = sim.volumePath("stick");
    vormtest::writeFile(volume + "/locked/stuck.bin", "s");
    vormtest::writeFile(volume + "/free.bin", "f");
    const std::string stuck = volume + "/locked/stuck.bin";
    // A normal user cannot remove from a read-only folder; root only from an immutable file.
    const bool root = ::geteuid() == 0;
    const auto chattr = findTool("chattr");
    if (root) {
        if (!chattr || runProgram(*chattr, {"chattr", "+i", stuck}) != 0)
            GTEST_SKIP() << "this file system keeps no immutable flag, and root may remove anything else";
    } else {
        // Read and execute still let the erase list and enter the folder, but removing an entry
        // needs write permission on the folder.
        fs::permissions(volume + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // The result is checked after the lock is undone, so a failing check cannot leave behind a
    // file that the cleanup of the temp folder is unable to remove.
    const bool erased = flaskor::eraseDevice(log, volume);
    if (root) {
        runProgram(*chattr, {"chattr", "-i", stuck});
    } else {
        fs::permissions(volume + "/locked", fs::perms::owner_all);
    }
    EXPECT_FALSE(erased);
    EXPECT_TRUE(fs::exists(stuck));
    // The erase goes on after a failure: the free file is gone although the locked one stayed.
    EXPECT_FALSE(fs::exists(volume + "/free.bin"));
    const std::string text = logText();
    EXPECT_NE(text.find("Fail to delete " + stuck + " \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Fail to erase transfer media!  \n end eraseDevice \n"), std::string::npos) << text;
}
