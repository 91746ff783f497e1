/*
 * Makes a real volume out of an ordinary file: the constructor sizes the file, formats it, ties it
 * to a loop device where the driver needs one, and mounts it. Ext4 is mounted by the kernel, the
 * other kinds by a FUSE program that runs as a child process for as long as the volume is mounted.
 * Setup stops at the first thing that fails and leaves the reason in unusable_. Mounting and
 * unmounting share mounted_ and daemon_, while the image and loop device last from constructor to
 * destructor, so a replug finds the same contents again.
 */
#include "KydExtension/tests/StickImage.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "testsupport/TestEnv.h"

namespace kydtest {

namespace fs = std::filesystem;

namespace {

// A quote inside the text closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The output of a shell command, "" with ok false when it fails.
std::string run(const std::string& command, bool& ok) {
    int exitCode = -1;
    // Error output is joined to the normal output, and the text is returned whatever the exit
    // code, so the constructor can quote it in its reason.
    std::string output = vormtest::commandOutput(command + " 2>&1", exitCode);
    ok = exitCode == 0;
    return output;
}

bool haveTool(const char* tool) {
    bool ok = false;
    // The name goes to the shell unquoted, so it must be a plain program name.
    run(std::string("command -v ") + tool + " >/dev/null", ok);
    return ok;
}

// Starts argv with its output going nowhere; -1 when it cannot be started.
pid_t start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the child has
    // called execvp. That call also needs the closing null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Empties the stdio buffers first, as fork would copy any waiting text into the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // A program that cannot be run still yields a process id here; the child then ends with 127,
    // and mount() notices that it has gone.
    return child;
}

// A mounted volume has another device number than the folder above it; before the mount both are
// the same. If either cannot be read, the answer is no.
bool isMountPoint(const fs::path& point) {
    struct stat self {
    }, parent{};
    return ::stat(point.c_str(), &self) == 0 && ::stat(point.parent_path().c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

}  // namespace

const char* nameOf(StickDriver driver) {
    switch (driver) {
        case StickDriver::Ext4:
            return "ext4";
        case StickDriver::Ntfs3g:
            return "ntfs-3g";
        case StickDriver::ExfatFuse:
            return "exfat-fuse";
        case StickDriver::FuseFat:
            return "fusefat";
    }
    return "";
}

StickImage::StickImage(StickDriver driver, const fs::path& folder, int sizeMiB, const fs::path& mountPoint)
    : driver_(driver), image_(folder / "image"), point_(mountPoint.empty() ? folder / "volume" : mountPoint) {
    if (::geteuid() != 0) {
        unusable_ = "mounting an image needs root";
        return;
    }
    const bool fuse = driver != StickDriver::Ext4;
    if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        unusable_ = "no /dev/fuse";
        return;
    }
    // Both tools of a kind must be installed: the one that formats and the one that attaches or
    // mounts. Each format command ends in a blank because the quoted image path is appended to it.
    const struct {
        StickDriver driver;
        const char* tools[2];
        std::string format;
    } kinds[] = {
        {StickDriver::Ext4, {"mkfs.ext4", "losetup"}, "mkfs.ext4 -q -F "},
        {StickDriver::Ntfs3g, {"mkntfs", "ntfs-3g"}, "mkntfs -q -F -f "},
        {StickDriver::ExfatFuse, {"mkfs.exfat", "mount.exfat-fuse"}, "mkfs.exfat "},
        {StickDriver::FuseFat, {"mkfs.vfat", "fusefat"}, "mkfs.vfat -F 32 "},
    };
    for (const auto& kind : kinds) {
        if (kind.driver != driver) continue;
        for (const char* tool : kind.tools) {
            if (!haveTool(tool)) {
                unusable_ = std::string(tool) + " is not installed";
                return;
            }
        }
        fs::create_directories(point_);
        {
            std::FILE* file = std::fopen(image_.c_str(), "w");
            // Sets the length without writing data, so the image takes up little space at first.
            // The shift by 20 turns MiB into bytes, 64 giving 67108864, and the cast before it
            // keeps sizes from 2048 MiB on from overflowing an int.
            if (!file || ::ftruncate(::fileno(file), static_cast<off_t>(sizeMiB) << 20) != 0) {
                if (file) std::fclose(file);
                unusable_ = "cannot make the image";
                return;
            }
            std::fclose(file);
        }
        bool ok = false;
        const std::string output = run(kind.format + shellQuoted(image_.string()), ok);
        if (!ok) {
            unusable_ = "cannot format the image: " + output;
            return;
        }
    }
    // fusefat opens the image file itself; the other drivers are given a block device.
    if (driver != StickDriver::FuseFat) {
        bool ok = false;
        loop_ = run("losetup --find --show " + shellQuoted(image_.string()), ok);
        while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
        if (!ok || loop_.empty()) {
            unusable_ = "no loop device: " + loop_;
            // On failure loop_ holds losetup's error text and not a device, and the destructor
            // would try to detach it.
            loop_.clear();
            return;
        }
    }
    if (!mount()) unusable_ = std::string("cannot mount the image with ") + nameOf(driver);
}

StickImage::~StickImage() {
    // An ordinary unmount comes first, as it lets the daemon finish by itself. Only if that is
    // refused, say for a file still open, is the folder detached and the daemon killed.
    if (!unmount()) {
        ::umount2(point_.c_str(), MNT_DETACH);
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    // Comes after the unmount, since the volume uses the device until then.
    if (!loop_.empty()) {
        bool ok = false;
        run("losetup -d " + shellQuoted(loop_), ok);
    }
}

bool StickImage::mount() {
    if (driver_ == StickDriver::Ext4) {
        mounted_ = ::mount(loop_.c_str(), point_.c_str(), "ext4", 0, nullptr) == 0;
        return mounted_;
    }
    std::vector<std::string> argv;
    // The options keep each program in the foreground. One that went to the background would leave
    // daemon_ naming a process that had already ended.
    switch (driver_) {
        case StickDriver::Ntfs3g:
            argv = {"ntfs-3g", "-o", "no_detach", loop_, point_.string()};
            break;
        case StickDriver::ExfatFuse:
            argv = {"mount.exfat-fuse", "-d", loop_, point_.string()};
            break;
        default:
            argv = {"fusefat", "-f", "-o", "rw+", image_.string(), point_.string()};
            break;
    }
    daemon_ = start(argv);
    if (daemon_ < 0) return false;
    // The wait ends when the volume appears or when the child has exited, so a program that fails
    // at once does not use up the whole waiting time. As either ends it, the mount point is
    // checked again afterwards.
    const bool up =
        vormtest::waitFor([&] { return isMountPoint(point_) || ::waitpid(daemon_, nullptr, WNOHANG) == daemon_; });
    mounted_ = up && isMountPoint(point_);
    if (!mounted_) {
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }
    return mounted_;
}

// True also when nothing is mounted. On a refusal mounted_ and daemon_ stay as they were, so the
// call can be repeated.
bool StickImage::unmount() {
    if (!mounted_) return true;
    if (::umount2(point_.c_str(), 0) != 0) return false;
    mounted_ = false;
    if (daemon_ > 0) {
        int status = 0;
        // Waits until the daemon has really exited, so it no longer holds the image or loop device
        // when a replug mounts it again. A signal that interrupts the wait just starts it over.
        while (::waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
        }
        daemon_ = -1;
    }
    return true;
}

// If the unmount is refused, no second mount is put on top and the volume stays as it was.
bool StickImage::replug() { return unmount() && mount(); }

}  // namespace kydtest
