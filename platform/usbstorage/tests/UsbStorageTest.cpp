#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
    void SetUp() override {
        fs::create_directories(dir / "volumes");
        ::setenv("VORM_USB_SIM_DIR", (dir.path().string() + "/").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VORM_USB_SIM_DIR"); }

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
    EXPECT_EQ(storage->removableVolumes(), std::vector<std::string>{});
    auto watch = storage->watchArrivals();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->waitArrival(10ms));
    makeVolume("c", "");
    EXPECT_TRUE(watch->waitArrival(20s));
    makeVolume("a", "\n");
    makeVolume("b-card", "no-medium\n");
    makeVolume("b-disk", "not-usb\n");
    makeVolume("b-fixed", "not-removable\n");
    fs::create_directories(dir / "volumes" / ".half-made");
    EXPECT_EQ(storage->removableVolumes(), (std::vector<std::string>{root("a"), root("c")}));
    ::setenv("VORM_USB_SIM_DIR", (dir / "missing").c_str(), 1);
    EXPECT_FALSE(usbStorageBackend()->removableVolumes());
}

TEST_F(SimStorage, NeitherProbesNorFormatsOutsideItsVolumes) {
    makeVolume("a", "");
    const auto storage = usbStorageBackend();
    EXPECT_FALSE(storage->fileSystem(root("a")));  // all zero: no file system
    fs::create_directories(dir / "other" / "x" / "root");
    vormtest::writeFile(dir / "other" / "x" / "image", std::string(4096, '\0'));
    for (const std::string& path : {(dir / "other/x/root").string(), root("missing"), (dir / "volumes/a").string()}) {
        EXPECT_FALSE(storage->fileSystem(path)) << path;
        EXPECT_FALSE(storage->format(path, FileSystemFat32, true)) << path;
    }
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

TEST(LinuxStorage, AUserWithoutRootFormatsNothing) {
    ::unsetenv("VORM_USB_SIM_DIR");
    const auto storage = usbStorageBackend();
    EXPECT_TRUE(storage->removableVolumes());
    // "/" is no removable volume; as a normal user nothing is formatted in any case.
    EXPECT_FALSE(storage->format("/nonexistent-mount-point", FileSystemFat32, true));
}
