/*
 * Formats or erases the volume at a path, asking isTheVolume before the destructive step and again
 * after it, because the path may come to name something else in between. Formatting reads the file
 * system first and once more afterwards, and that second reading has to confirm the result.
 * Erasing opens the root once and works through that descriptor. Both report failure by returning
 * false and leave the details to the log.
 */
#include "Flaskor/VolumePreparation.h"

#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <vector>

#include "platform/fd/UniqueFd.h"
#include "platform/usbstorage/FolderEraser.h"

namespace flaskor {

namespace {

std::optional<std::string> getVolumeFileSystem(FlaskorLog& log, vorm::platform::UsbStorageBackend& storage,
                                               const std::string& volumePath) {
    log << "getVolumeFileSystem 0 \n";
    auto name = storage.fileSystem(volumePath);
    if (name) {
        log << "getVolumeFileSystem !! " << *name << "  \n";
    } else {
        log << "Fail to get volume information! \n";
    }
    return name;
}

// The result tells just that the back end reported success; the caller reads the file system again
// before it believes it.
bool formatMedia(FlaskorLog& log, vorm::platform::UsbStorageBackend& storage, const std::string& volumePath,
                 const std::string& fileSystem, bool quickFormat) {
    log << "formatMedia " << volumePath << " " << quickFormat << " " << fileSystem << " \n";
    log << "formatMedia 2\n"
        << "formatMedia 3 \n";
    const bool done = storage.format(volumePath, fileSystem, quickFormat);
    if (!done) log << " Fail to format the volume!  \n";
    log << "formatMedia end \n";
    return done;
}

// Reads the first entry of the open folder other than "." and ".." into name (empty when it has
// none); false when the folder cannot be read.
bool readFirstEntry(int folder, std::string& name) {
    name.clear();
    // Opening "." gives a descriptor with a read position of its own. closedir closes that one, so
    // the caller's folder stays open and unmoved for the erase that follows.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // fdopendir takes the descriptor over only when it succeeds; after a failure it still has
        // to be closed here.
        if (fd >= 0) ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string text = entry->d_name;
        if (text != "." && text != "..") {
            name = text;
            break;
        }
    }
    ::closedir(dir);
    return true;
}

}  // namespace

// With "FAT32" asked for, a volume that reads "FAT32" gives true without a format. One that reads
// "NTFS" is formatted, read again, and gives true if it then reads "FAT32" and is still the same
// volume.
bool formatDeviceIfNeeded(FlaskorLog& log, vorm::platform::UsbStorageBackend& storage, const std::string& volumePath,
                          const std::string& fileSystem, bool quickFormat, const std::function<bool()>& isTheVolume) {
    log << "formatDeviceIfNeeded " << fileSystem << " quick format : " << quickFormat << " \n";
    // Checked before the volume is touched, so an unknown name never reaches the back end's
    // format.
    if (fileSystem != vorm::platform::FileSystemFat32 && fileSystem != vorm::platform::FileSystemNtfs) {
        log << "formatDeviceIfNeeded :  not managed format \n";
        return false;
    }
    if (volumePath.empty()) {
        log << "formatDeviceIfNeeded :  not volume path \n";
        return false;
    }
    log << "formatDeviceIfNeeded  tempVolPath:" << volumePath << "/"
        << "- - \n";
    bool result = false;
    std::optional<std::string> current = getVolumeFileSystem(log, storage, volumePath);
    if (!current) {
        log << "fail to get initial file system  \n";
    } else {
        log << "formatDeviceIfNeeded after getVolumeFileSystem "
            << "1"
            << "  fileSystem:" << *current << "- -  \n";
        // A mount point that the volume has left is a folder of the PC's own disk, or shows another
        // device: what was read there tells nothing of the volume.
        if (isTheVolume && !isTheVolume()) {
            log << "not the volume of the device, nothing formatted \n";
            return false;
        }
        if (*current == fileSystem) {
            log << "formatDeviceIfNeeded :   formatting not required ";
            return true;
        }
        const bool formatted = formatMedia(log, storage, volumePath, fileSystem, quickFormat);
        log << "formatDeviceIfNeeded after format media " << formatted << "  fileSystem:" << fileSystem << "-  \n";
        log << (formatted ? "formatDeviceIfNeeded :  quick/full formatting has succeeded ! \n"
                          : "formatDeviceIfNeeded :  quick/full formatting has failed  ! \n");
        // The second reading replaces the first, so the last log line shows the state after the
        // format. If it fails, current is nullopt, which equals no name, and the result is false.
        current = getVolumeFileSystem(log, storage, volumePath);
        result = formatted && current == fileSystem;
        // The volume may have left while it was formatted: what the path shows now is not it.
        if (result && isTheVolume && !isTheVolume()) {
            log << "the volume went during the format \n";
            result = false;
        }
    }
    log << "formatDeviceIfNeeded after formatMedia " << result << "  fileSystem:" << current.value_or("") << "- -  \n";
    return result;
}

bool eraseDevice(FlaskorLog& log, const std::string& volumePath, const std::function<bool()>& isTheVolume) {
    log << "Start eraseDevice !! \n";
    bool result = false;
    vorm::platform::UniqueFd root;
    // An empty path leaves root without a descriptor, and the function ends with false. O_NOFOLLOW
    // refuses a path whose last part is a symbolic link, and O_DIRECTORY one that is not a folder.
    if (!volumePath.empty()) root.reset(::open(volumePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A mount point that the volume has left is a folder of the PC's own disk.
    const auto stillTheVolume = [&] {
        return !isTheVolume || (isTheVolume() && vorm::platform::namesFolder(volumePath, root.get()));
    };
    if (root.get() >= 0 && !stillTheVolume()) {
        log << "not the volume of the device, nothing erased \n";
    } else if (root.get() >= 0) {
        std::string first;
        const bool readable = readFirstEntry(root.get(), first);
        if (readable && first.empty()) {
            log << " no need to erase "
                << " \n";
            // Returns before the close below, so the log stays open and a later detection goes on
            // writing to it.
            return true;
        }
        if (readable) log << " file name " << first << " \n";
        std::vector<std::string> failures;
        // A root that could not be read is not erased at all, and result stays false.
        result = readable && vorm::platform::eraseFolderContent(root.get(), volumePath, failures);
        for (const std::string& path : failures) log << "Fail to delete " << path << " \n";
        // Asked again because a volume that left midway would make the folder behind the path look
        // like a finished erase.
        if (result && !stillTheVolume()) {
            log << "the volume went during the erase \n";
            result = false;
        }
        if (!result) log << "Fail to erase transfer media!  \n ";
    }
    log << "end eraseDevice \n";
    // Texts logged after this are dropped until the next detection opens the log again.
    log.close();
    return result;
}

}  // namespace flaskor
