/*
 * Serves volumes out of a plain folder in place of real hardware: each subfolder is a volume whose
 * root folder plays the mounted file system and whose image file carries the actual file-system
 * data. The two are not connected, so formatting has to treat both: it rebuilds the image and then
 * empties the root folder. Methods that take a volume path first pass it through volumeFolder,
 * which keeps probing and erasing within the simulation's own volumes.
 */
#include "platform/usbstorage/SimUsbStorage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/RunProgram.h"
#include "platform/usb/FolderWatch.h"
#include "platform/usb/SimUsbFolder.h"
#include "platform/usbstorage/FileSystemProbe.h"
#include "platform/usbstorage/FolderEraser.h"
#include "platform/usbstorage/SimVolume.h"

namespace fs = std::filesystem;

namespace vorm::platform {

namespace {

// Without a flags file no word is read and the volume is listed; unknown words are ignored.
bool listable(const fs::path& volume) {
    std::ifstream flags(volume / SimVolumeFlags);
    std::string word;
    while (flags >> word) {
        if (word == SimFlagNoMedium || word == SimFlagNotUsb || word == SimFlagNotRemovable) return false;
    }
    return true;
}

class SimArrivalWatch : public VolumeArrivalWatch {
public:
    explicit SimArrivalWatch(std::unique_ptr<FolderWatch> watch) : watch_(std::move(watch)) {}
    bool waitArrival(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Each round waits only for the time left, so changes that add nothing do not extend
            // the timeout. Past the deadline the wait is 0, not negative.
            const auto change = watch_->next(std::max(left, std::chrono::milliseconds(0)));
            if (!change) return false;
            if (change->added) return true;
        }
    }

private:
    std::unique_ptr<FolderWatch> watch_;
};

class SimUsbStorage : public UsbStorageBackend {
public:
    explicit SimUsbStorage(const std::string& folder) {
        // Trailing slashes are dropped so that "/tmp/sim/" and "/tmp/sim" give the same volume
        // paths; a lone "/" is kept.
        std::string base = folder;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        volumes_ = base + "/" + SimVolumesFolder;
    }

    std::optional<std::vector<std::string>> removableVolumes() override {
        std::error_code ec;
        fs::directory_iterator it(volumes_, ec);
        if (ec) return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& entry : it) {
            const std::string id = entry.path().filename();
            // A leading dot marks a volume still being put together. Links are tested for
            // separately because is_directory follows them.
            if (id.empty() || id[0] == '.' || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
            if (listable(entry.path())) ids.push_back(id);
        }
        // Directory iteration has no defined order; sorting by id makes the list repeatable.
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> paths;
        for (const auto& id : ids) paths.push_back(volumes_ + "/" + id + "/" + SimVolumeRoot);
        return paths;
    }

    // The volume's folder as published, while it is listed and its root is a folder.
    std::optional<VolumeIdentity> identify(const std::string& volumePath) override {
        const auto volume = volumeFolder(volumePath);
        if (!volume || !listable(*volume)) return std::nullopt;
        struct stat root {};
        struct stat folder {};
        if (::lstat(volumePath.c_str(), &root) != 0 || !S_ISDIR(root.st_mode) || ::lstat(volume->c_str(), &folder) != 0)
            return std::nullopt;
        // Taken from the volume's folder, not from root: a volume published anew under the same id
        // is a different folder and so compares unequal.
        return VolumeIdentity{folder.st_dev, folder.st_ino};
    }

    std::unique_ptr<VolumeArrivalWatch> watchArrivals() override {
        auto watch = FolderWatch::start(volumes_);
        return watch ? std::make_unique<SimArrivalWatch>(std::move(watch)) : nullptr;
    }

    std::optional<std::string> fileSystem(const std::string& volumePath) override {
        const auto volume = volumeFolder(volumePath);
        if (!volume) return std::nullopt;
        // The image is probed, not the root folder, so an image that is all zero gives nullopt
        // even if root holds files.
        return probeFileSystem(*volume + "/" + SimVolumeImage);
    }

    bool format(const std::string& volumePath, const std::string& fileSystem, bool quick) override {
        const auto volume = volumeFolder(volumePath);
        if (!volume) return false;
        std::vector<std::string> argv;
        if (fileSystem == FileSystemFat32) {
            argv = {"mkfs.vfat", "-F", "32"};
        } else if (fileSystem == FileSystemNtfs) {
            argv = {"mkntfs", "-F"};
            if (quick) argv.push_back("-Q");
        } else {
            return false;
        }
        // Looked up before the image is cut, so a missing tool costs no data.
        const auto tool = findTool(argv[0]);
        if (!tool) return false;
        const std::string image = *volume + "/" + SimVolumeImage;
        std::error_code ec;
        // The size is kept because the medium must have it again afterwards: an image of 4096
        // bytes is cut to 0 and extended to 4096, which then read as zeros. A link is refused,
        // since truncate would follow it to a file elsewhere.
        const auto size = fs::file_size(image, ec);
        if (ec || size == 0 || fs::is_symlink(image, ec)) return false;
        // A medium formatted anew carries no trace of its former file system.
        if (::truncate(image.c_str(), 0) != 0 || ::truncate(image.c_str(), static_cast<off_t>(size)) != 0) return false;
        argv.push_back(image);
        if (runProgram(*tool, argv) != 0) return false;
        std::vector<std::string> failures;
        // Runs only after the tool succeeded. The paths that could not be removed are dropped; the
        // caller learns just that the root is not empty.
        return eraseFolderContent(volumePath, failures);
    }

private:
    // The volume's folder when volumePath is the root of a volume of this simulation.
    std::optional<std::string> volumeFolder(const std::string& volumePath) const {
        const fs::path path(volumePath);
        // A path with a trailing slash has an empty filename and is refused here.
        if (path.filename() != SimVolumeRoot) return std::nullopt;
        const fs::path volume = path.parent_path();
        const std::string id = volume.filename();
        std::error_code ec;
        // equivalent compares the folders themselves, not their spelling, so another path to the
        // same volumes folder is accepted. A missing folder makes it false.
        if (!isPlainName(id) || id[0] == '.' || !fs::equivalent(volume.parent_path(), volumes_, ec) ||
            fs::is_symlink(volume, ec) || !fs::is_directory(volume, ec))
            return std::nullopt;
        return volume.string();
    }

    std::string volumes_;
};

}  // namespace

std::unique_ptr<UsbStorageBackend> makeSimUsbStorage(const std::string& folder) {
    return std::make_unique<SimUsbStorage>(folder);
}

}  // namespace vorm::platform
