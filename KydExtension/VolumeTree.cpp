#include "KydExtension/VolumeTree.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "platform/fd/UniqueFd.h"

namespace kyd {

namespace {

using vorm::platform::UniqueFd;

std::vector<std::string> levelsOf(const std::string& path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        levels.push_back(path.substr(start, slash - start));
    levels.push_back(path.substr(start));
    return levels;
}

// The text of a failed call, errno read before anything else can change it.
std::string failure(const char* what, const std::string& name = "") {
    const int error = errno;
    return std::string(what) + name + ": " + std::strerror(error);
}

constexpr std::string_view TemporaryPrefix = ".kyd-";
constexpr std::string_view TemporarySuffix = ".tmp";

std::string temporaryName(unsigned long counter) {
    return std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter) +
           std::string(TemporarySuffix);
}

bool digitsOnly(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The pid in a temporary file's name ".kyd-<pid>-<n>.tmp"; 0 for any other name.
pid_t temporaryOwner(std::string_view name) {
    if (name.size() <= TemporaryPrefix.size() + TemporarySuffix.size() || !name.starts_with(TemporaryPrefix) ||
        !name.ends_with(TemporarySuffix))
        return 0;
    name.remove_prefix(TemporaryPrefix.size());
    name.remove_suffix(TemporarySuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !digitsOnly(name.substr(0, dash)) || !digitsOnly(name.substr(dash + 1)))
        return 0;
    pid_t owner = 0;
    if (std::from_chars(name.data(), name.data() + dash, owner).ec != std::errc()) return 0;
    return owner;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the temporary files that a process no longer running left in folder (path inside the
// volume): regular files only, no link followed; this process's own and a live process's stay.
void removeLeftovers(int folder, const std::string& path) {
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) return;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
    if (!dir) return;
    listing.release();  // closed with dir
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t owner = temporaryOwner(entry->d_name);
        if (owner <= 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::unlinkat(folder, entry->d_name, 0) != 0) continue;
        VORM_LOG(Vorm::logTRACE, "CTransferManager::WriteVolumeTree")
            << "left by a stopped process, removed: " << Vorm::logValue(path + entry->d_name);
    }
}

bool writeAll(int fd, std::istream& input) {
    std::vector<char> buffer(8192);
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = input.gcount();
        for (std::streamsize done = 0; done < n;) {
            const ssize_t written = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += written;
        }
    }
    return input.eof() && !input.bad();
}

// One transfer onto the volume: entries written aside, then put in place together; undone on a
// failure. Each method answers the error text of a failure, "" on success. Every folder it opens is
// first cleared of the temporary files of stopped processes.
class VolumeTransfer {
public:
    explicit VolumeTransfer(int root) {
        folders_.emplace("", UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0)));
        removeLeftovers(root, "");
    }

    std::string write(const std::string& path, std::istream& input) {
        const std::vector<std::string> levels = levelsOf(path);
        std::string folderPath;
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            const std::string error = enterFolder(folderPath, levels[i]);
            if (!error.empty()) return error;
            folderPath += levels[i] + "/";
        }
        const int folder = folders_.at(folderPath).get();
        std::string temporary;
        UniqueFd target;
        do {
            temporary = temporaryName(counter_++);
            target.reset(
                ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        } while (target.get() < 0 && errno == EEXIST);
        if (target.get() < 0) return failure("cannot open");
        entries_.push_back({folderPath, temporary, levels.back(), false});
        temporaries_.insert(folderPath + temporary);
        if (!writeAll(target.get(), input)) return failure("cannot write");
        if (::fsync(target.get()) != 0) return failure("cannot sync");
        if (::close(target.release()) != 0) return failure("cannot close");
        return "";
    }

    // Renames every written entry into place, then syncs their folders and the file system.
    std::string place() {
        for (const Entry& entry : entries_) {
            if (temporaries_.count(entry.folder + entry.name) != 0) return entry.folder + entry.name + ": name in use";
        }
        for (Entry& entry : entries_) {
            const int folder = folders_.at(entry.folder).get();
            if (::renameat(folder, entry.temporary.c_str(), folder, entry.name.c_str()) != 0)
                return failure("cannot rename into place ", entry.folder + entry.name);
            entry.placed = true;
        }
        for (const auto& [path, folder] : folders_) {
            if (::fsync(folder.get()) != 0) return failure("cannot sync folder ", path);
        }
        if (::syncfs(folders_.at("").get()) != 0) return failure("cannot sync the volume");
        return "";
    }

    // Removes what this transfer wrote, newest first.
    void undo() {
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            const std::string& name = entry->placed ? entry->name : entry->temporary;
            ::unlinkat(folders_.at(entry->folder).get(), name.c_str(), 0);
        }
        for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder)
            ::unlinkat(folders_.at(folder->first).get(), folder->second.c_str(), AT_REMOVEDIR);
        ::syncfs(folders_.at("").get());
    }

private:
    struct Entry {
        std::string folder;  // folder path inside the volume, "" or ending in '/'
        std::string temporary;
        std::string name;
        bool placed;
    };

    // Opens (creating it when missing) the folder `level` inside the folder at `parent`.
    std::string enterFolder(const std::string& parent, const std::string& level) {
        const std::string path = parent + level + "/";
        if (folders_.count(path) != 0) return "";
        const int folder = folders_.at(parent).get();
        if (::mkdirat(folder, level.c_str(), 0777) == 0) {
            created_.emplace_back(parent, level);
        } else if (errno != EEXIST) {
            return failure("cannot create folder ", level);
        }
        UniqueFd opened(::openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.get() < 0) return failure("cannot open folder ", level);
        removeLeftovers(opened.get(), path);
        folders_.emplace(path, std::move(opened));
        return "";
    }

    std::map<std::string, UniqueFd> folders_;  // by path inside the volume; "" is the volume
    std::vector<std::pair<std::string, std::string>> created_;  // parent path, level
    std::vector<Entry> entries_;
    std::set<std::string> temporaries_;
    unsigned long counter_ = 0;
};

// True while the volume path still names the folder that root holds open.
bool stillThere(const std::string& volume, int root) {
    struct stat held {};
    struct stat named {};
    return ::fstat(root, &held) == 0 && held.st_nlink > 0 && ::stat(volume.c_str(), &named) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    for (const std::string& level : levelsOf(name))
        if (level.empty() || level == "." || level == "..") return false;
    return true;
}

std::string EntryPath(const Vorm::Fs::FileDetails& details) { return details.Category() + details.Name(); }

bool WriteVolumeTree(const std::string& volume,
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries) {
    UniqueFd root(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << "cannot open the volume " << Vorm::logValue(volume) << ": " << std::strerror(errno);
        return false;
    }
    VolumeTransfer transfer(root.get());
    for (const auto& [details, stream] : entries) {
        const std::string path = EntryPath(details);
        const std::string error = transfer.write(path, *stream);
        if (error.empty()) continue;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(path) << " " << error;
        transfer.undo();
        return false;
    }
    std::string error = transfer.place();
    if (error.empty() && !stillThere(volume, root.get())) error = "the volume is gone";
    if (error.empty()) return true;
    VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(volume) << " " << error;
    transfer.undo();
    return false;
}

}  // namespace kyd
