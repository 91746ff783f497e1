#pragma once
// A stick's volume for tests: a file-system image in a temporary folder, mounted at a folder
// through the driver that serves that file system on Linux (the kernel's ext4 on a loop device;
// the FUSE drivers ntfs-3g and exfat-fuse on a loop device, fusefat on the image file), each
// FUSE driver run in the foreground so that unplugging waits until it has written all and ended.
// Needs root, /dev/fuse and the tools: unusable() says what is missing.
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kydtest {

enum class StickDriver { Ext4, Ntfs3g, ExfatFuse, FuseFat };

const char* nameOf(StickDriver driver);

class StickImage {
public:
    // Makes an empty volume of sizeMiB in folder, mounted at mountPoint (by default folder/"volume").
    StickImage(StickDriver driver, const std::filesystem::path& folder, int sizeMiB = 32,
               const std::filesystem::path& mountPoint = {});
    ~StickImage();
    StickImage(const StickImage&) = delete;
    StickImage& operator=(const StickImage&) = delete;

    // Why the volume cannot be had here, "" when it is mounted.
    const std::string& unusable() const { return unusable_; }
    const std::filesystem::path& volume() const { return point_; }

    // Unmounts the volume, waiting for its driver to end (a stick pulled once all is written), and
    // mounts it again (plugged in anew: nothing the system kept of it in memory stays).
    bool replug();

private:
    bool mount();
    bool unmount();

    StickDriver driver_;
    std::filesystem::path image_;
    std::filesystem::path point_;
    std::string loop_;   // the loop device, when the driver takes a block device
    pid_t daemon_ = -1;  // the FUSE driver
    bool mounted_ = false;
    std::string unusable_;
};

}  // namespace kydtest
