#include "KydExtension/VolumeTree.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "platform/fd/UniqueFd.h"
#include "platform/process/LeftoverFiles.h"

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

// The pid in a temporary file's name ".kyd-<pid>-<n>.tmp"; 0 for any other name.
pid_t temporaryOwner(std::string_view name) {
    if (name.size() <= TemporaryPrefix.size() + TemporarySuffix.size() || !name.starts_with(TemporaryPrefix) ||
        !name.ends_with(TemporarySuffix))
        return 0;
    name.remove_prefix(TemporaryPrefix.size());
    name.remove_suffix(TemporarySuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !vorm::platform::allDigits(name.substr(0, dash)) ||
        !vorm::platform::allDigits(name.substr(dash + 1)))
        return 0;
    pid_t owner = 0;
    if (std::from_chars(name.data(), name.data() + dash, owner).ec != std::errc()) return 0;
    return owner;
}

// Removes the temporary files that a process no longer running left in folder (path inside the
// volume): regular files only, no link followed; this process's own and a live process's stay.
void removeLeftovers(int folder, const std::string& path) {
    vorm::platform::removeFilesOfEndedProcesses(
        folder, temporaryOwner, [](const struct stat&) { return false; },
        [&](const char* name) {
            VORM_LOG(Vorm::logTRACE, "CTransferManager::WriteVolumeTree")
                << "left by a stopped process, removed: " << Vorm::logValue(path + name);
        });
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

// The folders of one transfer, by path inside the volume ("" is the volume, others end in '/').
// Each is opened level by level from the volume, never through a link, and must be the folder
// first found at its path whenever it is opened again; at most MaxOpen of them are held open at a
// time.
class Folders {
public:
    static constexpr std::size_t MaxOpen = 64;

    explicit Folders(int root) : root_(::fcntl(root, F_DUPFD_CLOEXEC, 0)) {
        struct stat status {};
        if (::fstat(root_.get(), &status) == 0) known_.emplace("", Identity{status.st_dev, status.st_ino});
    }

    int root() const { return root_.get(); }
    const std::map<std::string, std::pair<dev_t, ino_t>>& known() const { return known_; }

    // The folder at path, known already; -1 with error set when it cannot be opened or is no longer
    // the same folder. The descriptor stays valid until the next call.
    int open(const std::string& path, std::string& error) {
        if (path.empty()) return root_.get();
        if (const auto held = open_.find(path); held != open_.end()) return held->second.get();
        UniqueFd folder;
        for (const std::string& level : levelsOf(path.substr(0, path.size() - 1))) {
            UniqueFd next(::openat(folder.get() < 0 ? root_.get() : folder.get(), level.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                error = failure("cannot open folder ", path);
                return -1;
            }
            folder = std::move(next);
        }
        struct stat status {};
        const auto known = known_.find(path);
        if (known == known_.end() || ::fstat(folder.get(), &status) != 0 ||
            Identity{status.st_dev, status.st_ino} != known->second) {
            error = "the folder " + path + " was replaced during the transfer";
            return -1;
        }
        return hold(path, std::move(folder));
    }

    // Opens (creating it when missing) the folder `level` inside the known folder at `parent`;
    // created is set when this call made it. A folder met for the first time is cleared of the
    // temporary files of stopped processes.
    std::string enter(const std::string& parent, const std::string& level, bool& created) {
        created = false;
        const std::string path = parent + level + "/";
        std::string error;
        if (known_.count(path) != 0) return open(path, error) < 0 ? error : "";
        const int folder = open(parent, error);
        if (folder < 0) return error;
        if (::mkdirat(folder, level.c_str(), 0777) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return failure("cannot create folder ", level);
        }
        UniqueFd opened(::openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.get() < 0) return failure("cannot open folder ", level);
        struct stat status {};
        if (::fstat(opened.get(), &status) != 0) return failure("cannot open folder ", level);
        removeLeftovers(opened.get(), path);
        known_.emplace(path, Identity{status.st_dev, status.st_ino});
        hold(path, std::move(opened));
        return "";
    }

    // Closes the folders held open, so that each is opened and checked again.
    void release() { open_.clear(); }

private:
    using Identity = std::pair<dev_t, ino_t>;

    int hold(const std::string& path, UniqueFd folder) {
        if (open_.size() >= MaxOpen) open_.clear();
        return open_.emplace(path, std::move(folder)).first->second.get();
    }

    UniqueFd root_;
    std::map<std::string, Identity> known_;  // every folder of the transfer
    std::map<std::string, UniqueFd> open_;
};

// One transfer onto the volume: entries written aside, checked, then put in place together, the
// files they replace kept aside until the end; undone on a failure. Each method answers the error
// text of a failure, "" on success.
class VolumeTransfer {
public:
    VolumeTransfer(int root, const TransferProbe& probe) : folders_(root), probe_(probe) { removeLeftovers(root, ""); }

    std::string write(const std::string& path, std::istream& input) {
        const std::vector<std::string> levels = levelsOf(path);
        std::string folderPath;
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            bool created = false;
            const std::string error = folders_.enter(folderPath, levels[i], created);
            if (created) created_.emplace_back(folderPath, levels[i]);
            if (!error.empty()) return error;
            folderPath += levels[i] + "/";
        }
        std::string error;
        const int folder = folders_.open(folderPath, error);
        if (folder < 0) return error;
        if (fails(TransferStep::Write, path)) return failure("cannot write");
        UniqueFd target;
        const std::string temporary = reserve(folder, target);
        if (target.get() < 0) return failure("cannot open");
        entries_.push_back({folderPath, temporary, levels.back()});
        temporaries_.insert(folderPath + temporary);
        if (!writeAll(target.get(), input)) return failure("cannot write");
        if (::fsync(target.get()) != 0) return failure("cannot sync");
        if (::close(target.release()) != 0) return failure("cannot close");
        return "";
    }

    // Before anything is placed: every folder is still the one first found at its path, no entry
    // takes the name of a temporary file of this transfer, and no folder stands where an entry goes.
    std::string check() {
        folders_.release();
        for (const Entry& entry : entries_) {
            const std::string path = entry.folder + entry.name;
            if (temporaries_.count(path) != 0) return path + ": name in use";
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (folder < 0) return error;
            struct stat status {};
            if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(status.st_mode)) return "cannot place " + path + ": a folder has its name";
            } else if (errno != ENOENT) {
                return failure("cannot look at ", path);
            }
        }
        return "";
    }

    // Renames every written entry into place, each file it replaces renamed aside first, then
    // syncs their folders and the file system.
    std::string place() {
        for (Entry& entry : entries_) {
            const std::string path = entry.folder + entry.name;
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (folder < 0) return error;
            if (temporaries_.count(path) != 0) return path + ": name in use";
            struct stat status {};
            if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(status.st_mode)) return "cannot place " + path + ": a folder has its name";
                UniqueFd placeholder;
                const std::string aside = reserve(folder, placeholder);
                if (placeholder.get() < 0) return failure("cannot set aside ", path);
                entry.aside = aside;
                temporaries_.insert(entry.folder + aside);
                placeholder.reset();
                if (fails(TransferStep::SetAside, path) ||
                    ::renameat(folder, entry.name.c_str(), folder, entry.aside.c_str()) != 0)
                    return failure("cannot set aside ", path);
                entry.setAside = true;
            } else if (errno != ENOENT) {
                return failure("cannot look at ", path);
            }
            if (fails(TransferStep::Place, path) ||
                ::renameat(folder, entry.temporary.c_str(), folder, entry.name.c_str()) != 0)
                return failure("cannot rename into place ", path);
            entry.placed = true;
        }
        for (const auto& [path, identity] : folders_.known()) {
            std::string error;
            const int folder = folders_.open(path, error);
            if (folder < 0) return error;
            if (fails(TransferStep::SyncFolder, path) || ::fsync(folder) != 0)
                return failure("cannot sync folder ", path);
        }
        if (fails(TransferStep::SyncVolume, "") || ::syncfs(folders_.root()) != 0)
            return failure("cannot sync the volume");
        return "";
    }

    // Once the transfer holds: removes the files set aside.
    void finish() {
        bool removed = false;
        for (const Entry& entry : entries_) {
            if (!entry.setAside) continue;
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (folder >= 0 && ::unlinkat(folder, entry.aside.c_str(), 0) == 0) {
                removed = true;
                continue;
            }
            if (error.empty()) error = failure("cannot remove ", entry.folder + entry.aside);
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << "replaced file kept: " << error;
        }
        if (removed) ::syncfs(folders_.root());
    }

    // Puts the tree back as it was, newest first: each replaced file back in its place, what this
    // transfer wrote removed.
    void undo() {
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            const std::string path = entry->folder + entry->name;
            std::string error;
            const int folder = folders_.open(entry->folder, error);
            if (folder < 0) {
                VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
                    << "cannot undo " << Vorm::logValue(path) << ": " << error;
                continue;
            }
            if (!entry->placed) ::unlinkat(folder, entry->temporary.c_str(), 0);
            if (entry->setAside) {
                // Over the placed entry, if any.
                if (::renameat(folder, entry->aside.c_str(), folder, entry->name.c_str()) != 0)
                    VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
                        << failure("cannot put back ", path) << "; it is kept as "
                        << Vorm::logValue(entry->folder + entry->aside);
            } else {
                if (entry->placed) ::unlinkat(folder, entry->name.c_str(), 0);
                if (!entry->aside.empty()) ::unlinkat(folder, entry->aside.c_str(), 0);
            }
        }
        for (auto created = created_.rbegin(); created != created_.rend(); ++created) {
            std::string error;
            const int folder = folders_.open(created->first, error);
            if (folder >= 0) ::unlinkat(folder, created->second.c_str(), AT_REMOVEDIR);
        }
        ::syncfs(folders_.root());
    }

private:
    struct Entry {
        std::string folder;  // folder path inside the volume, "" or ending in '/'
        std::string temporary;
        std::string name;
        std::string aside = {};  // temporary name reserved for the file the entry replaces
        bool setAside = false;   // that file is under the aside name
        bool placed = false;
    };

    // A new temporary name in folder, created empty and opened for writing into target.
    std::string reserve(int folder, UniqueFd& target) {
        std::string temporary;
        do {
            temporary = temporaryName(counter_++);
            target.reset(
                ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        } while (target.get() < 0 && errno == EEXIST);
        return temporary;
    }

    // True when the probe fails this step; errno is then its error.
    bool fails(TransferStep step, const std::string& path) {
        if (!probe_) return false;
        const int error = probe_(step, path);
        if (error == 0) return false;
        errno = error;
        return true;
    }

    Folders folders_;
    const TransferProbe& probe_;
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
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries,
                     const TransferProbe& probe) {
    UniqueFd root(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << "cannot open the volume " << Vorm::logValue(volume) << ": " << std::strerror(errno);
        return false;
    }
    VolumeTransfer transfer(root.get(), probe);
    for (const auto& [details, stream] : entries) {
        const std::string path = EntryPath(details);
        const std::string error = transfer.write(path, *stream);
        if (error.empty()) continue;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(path) << " " << error;
        transfer.undo();
        return false;
    }
    std::string error = transfer.check();
    if (error.empty() && !stillThere(volume, root.get())) error = "the volume is gone";
    if (error.empty()) error = transfer.place();
    if (error.empty() && !stillThere(volume, root.get())) error = "the volume is gone";
    if (error.empty()) {
        transfer.finish();
        return true;
    }
    VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(volume) << " " << error;
    transfer.undo();
    return false;
}

}  // namespace kyd
