/*
 * Covers the simulated back end through usbStorageBackend, then the naming and mount-table
 * functions on fixed input, and finally the Linux back end on the running system. The simulation
 * tests choose their back end through an environment variable, which the fixture sets and clears;
 * the Linux tests clear it themselves. The test with a real mount skips itself where mounting is
 * not permitted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/usbstorage/FileSystemProbe.h"
#include "platform/usbstorage/MountTable.h"
#include "platform/usbstorage/UsbStorage.h"
#include "testsupport/TestEnv.h"

using namespace std::chrono_literals;
using namespace vorm::platform;
namespace fs = std::filesystem;

namespace {

class SimStorage : public testing::Test {
protected:
    // The variable gets a trailing slash while root() builds paths without a doubled one, so
    // comparing listed paths also checks that the back end strips it.
    void SetUp() override {
        fs::create_directories(dir / "volumes");
        ::setenv("VORM_USB_SIM_DIR", (dir.path().string() + "/").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VORM_USB_SIM_DIR"); }

    // Publishes as a real publisher does: everything is written under a dotted name and the rename
    // makes the volume appear complete in one step.
    void makeVolume(const std::string& id, const std::string& flags) {
        const fs::path aside = dir / "volumes" / ("." + id);
        fs::create_directories(aside / "root");
        vormtest::writeFile(aside / "flags", flags);
        vormtest::writeFile(aside / "image", std::string(4096, '\0'));
        fs::rename(aside, dir / "volumes" / id);
    }
    std::string root(const std::string& id) { return (dir / "volumes" / id / "root").string(); }

    vormtest::TempDir dir;
};

}  // namespace

TEST_F(SimStorage, ListsOnlyRemovableUsbVolumesWithAMedium) {
    const auto storage = usbStorageBackend();
    // The folder exists but is empty, which is an empty list and not nullopt.
    EXPECT_EQ(storage->removableVolumes(), std::vector<std::string>{});
    auto watch = storage->watchArrivals();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->waitArrival(10ms));
    makeVolume("c", "");
    // 20 seconds is only the upper limit for a slow machine; the wait ends when the volume
    // appears.
    EXPECT_TRUE(watch->waitArrival(20s));
    // A flags file with just a line break holds no word, so "a" is listed like "c".
    makeVolume("a", "\n");
    makeVolume("b-card", "no-medium\n");
    makeVolume("b-disk", "not-usb\n");
    makeVolume("b-fixed", "not-removable\n");
    fs::create_directories(dir / "volumes" / ".half-made");
    // "a" comes first although "c" was published earlier, since the list is sorted by id.
    EXPECT_EQ(storage->removableVolumes(), (std::vector<std::string>{root("a"), root("c")}));
    ::setenv("VORM_USB_SIM_DIR", (dir / "missing").c_str(), 1);
    // A back end keeps the folder it was made with, so the changed variable needs a new one. A
    // missing folder gives nullopt.
    EXPECT_FALSE(usbStorageBackend()->removableVolumes());
}

// A volume is known by its own folder while it is listed: not once its medium is gone or another
// volume is published under its id, whatever folder is left at its path.
TEST_F(SimStorage, IdentifiesAVolumeOnlyWhileItIsListedThere) {
    makeVolume("a", "");
    makeVolume("b", "");
    const auto storage = usbStorageBackend();
    const auto a = storage->identify(root("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(storage->identify(root("a")), a);
    EXPECT_NE(storage->identify(root("b")), a);
    // In turn: the volume's folder instead of its root, a trailing slash, an id that does not
    // exist, a folder outside the simulation, and an empty path.
    for (const std::string& path : {(dir / "volumes/a").string(), root("a") + "/", root("missing"),
                                    (dir / "elsewhere/a/root").string(), std::string()})
        EXPECT_FALSE(storage->identify(path)) << path;

    vormtest::writeFile(dir / "volumes/a/flags", "no-medium\n");
    EXPECT_FALSE(storage->identify(root("a")));
    vormtest::writeFile(dir / "volumes/a/flags", "");
    // The flags are read at each call, and rewriting them leaves the volume's folder the same, so
    // the former identity returns.
    EXPECT_EQ(storage->identify(root("a")), a);

    // Gone, and another volume published under its id: a folder stands at the path again.
    fs::rename(dir / "volumes/a", dir / "volumes/.gone");
    EXPECT_FALSE(storage->identify(root("a")));
    makeVolume("a", "");
    ASSERT_TRUE(storage->identify(root("a")));
    // The first folder still exists as ".gone", so its inode number cannot have been given to the
    // new one.
    EXPECT_NE(storage->identify(root("a")), a);
}

TEST_F(SimStorage, NeitherProbesNorFormatsOutsideItsVolumes) {
    makeVolume("a", "");
    const auto storage = usbStorageBackend();
    EXPECT_FALSE(storage->fileSystem(root("a")));  // all zero: no file system
    fs::create_directories(dir / "other" / "x" / "root");
    vormtest::writeFile(dir / "other" / "x" / "image", std::string(4096, '\0'));
    // The first path has the full layout of a volume but lies outside the volumes folder; the last
    // names a volume without its root.
    for (const std::string& path : {(dir / "other/x/root").string(), root("missing"), (dir / "volumes/a").string()}) {
        EXPECT_FALSE(storage->fileSystem(path)) << path;
        EXPECT_FALSE(storage->format(path, FileSystemFat32, true)) << path;
    }
    // exFAT is a name the probe can report, but format accepts only FAT32 and NTFS and refuses
    // before it looks for a tool.
    EXPECT_FALSE(storage->format(root("a"), "exFAT", true));
}

TEST(FileSystemNames, AsWindowsNamesThem) {
    EXPECT_EQ(windowsFileSystemName("vfat", "FAT32"), "FAT32");
    EXPECT_EQ(windowsFileSystemName("vfat", "FAT16"), "FAT");
    EXPECT_EQ(windowsFileSystemName("vfat", "FAT12"), "FAT");
    EXPECT_EQ(windowsFileSystemName("ntfs", ""), "NTFS");
    EXPECT_EQ(windowsFileSystemName("exfat", "1.0"), "exFAT");
    EXPECT_FALSE(windowsFileSystemName("ext4", "1.0"));
    EXPECT_FALSE(probeFileSystem("/nonexistent"));
}

TEST(MountTable, ParsesMountInfoLines) {
    // The first line has an escaped space and one optional field before the "-"; "garbage" has too
    // few fields and is left out, hence two mounts from three lines.
    const auto mounts = parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/my\\040stick rw,noatime master:1 - vfat /dev/sdb1 rw,errors=continue\n"
        "garbage\n"
        "37 35 8:17 / /media/usb rw shared:2 - ntfs3 /dev/sdb2 rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/my stick");
    EXPECT_EQ(mounts[0].fsType, "vfat");
    EXPECT_EQ(mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].device, makedev(8, 17));
    EXPECT_FALSE(readMountTable().empty());
}

TEST(MountTable, TheDeviceAPathShowsIsThatOfTheTopMountThere) {
    const auto mounts = parseMountInfo(
        "36 35 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
        "37 35 8:33 / /media/usb/inner rw - vfat /dev/sdc1 rw\n"
        "38 36 0:52 / /media/stacked rw - tmpfs tmpfs rw\n"
        "39 38 8:49 / /media/stacked rw - vfat /dev/sdd1 rw\n");
    // shown is what stat would report at the path, device the expected answer. /media/stacked has
    // two mounts: the last, 8:49, is accepted, while 0:52 beneath it is not. Paths are compared as
    // text, so "/media/usb/" finds nothing.
    const struct {
        const char* path;
        dev_t shown;
        std::optional<dev_t> device;
    } cases[] = {
        {"/media/usb", makedev(8, 17), makedev(8, 17)},
        {"/media/usb/inner", makedev(8, 33), makedev(8, 33)},
        {"/media/stacked", makedev(8, 49), makedev(8, 49)},
        // The folder a mount point shows once its volume has gone, or a mount below the top one.
        {"/media/usb", makedev(8, 1), std::nullopt},
        {"/media/stacked", makedev(0, 52), std::nullopt},
        {"/media/usb/", makedev(8, 17), std::nullopt},
        {"/media", makedev(8, 17), std::nullopt},
        {"/media/none", makedev(8, 17), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(deviceShownAt(mounts, c.path, c.shown), c.device) << c.path << " " << c.shown;
}

// The mount table as the Linux back end reads it: a mount point shows its file system's device
// while mounted, and once unmounted only the folder below, which is no volume.
TEST(LinuxStorage, AMountPointLeftBehindShowsNoMountedDevice) {
    vormtest::TempDir dir;
    const std::string point = (dir / "stick").string();
    fs::create_directories(point);
    if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs at a folder needs root (CAP_SYS_ADMIN)";
    // Unmounts even when an assertion leaves the test early. Declared after dir, it is destroyed
    // first, so the mount is gone before the temporary folder is cleaned up.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }  // fails once unmounted
    } unmount{point};
    struct stat mounted {};
    ASSERT_EQ(::stat(point.c_str(), &mounted), 0);
    EXPECT_EQ(deviceShownAt(readMountTable(), point, mounted.st_dev), mounted.st_dev);
    ::unsetenv("VORM_USB_SIM_DIR");
    EXPECT_FALSE(usbStorageBackend()->identify(point));  // a tmpfs is no removable USB volume
    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
    struct stat left {};
    // The same path now reports the device of the file system that holds the temporary folder.
    ASSERT_EQ(::stat(point.c_str(), &left), 0);
    EXPECT_FALSE(deviceShownAt(readMountTable(), point, left.st_dev));
    // Even the old device number is refused, because no mount is left at the point.
    EXPECT_FALSE(deviceShownAt(readMountTable(), point, mounted.st_dev));
}

TEST(LinuxStorage, AUserWithoutRootFormatsNothing) {
    ::unsetenv("VORM_USB_SIM_DIR");
    const auto storage = usbStorageBackend();
    // Listing needs no root; the list may be empty but must not be nullopt.
    EXPECT_TRUE(storage->removableVolumes());
    // "/" is no removable volume; as a normal user nothing is formatted in any case.
    EXPECT_FALSE(storage->format("/nonexistent-mount-point", FileSystemFat32, true));
}
