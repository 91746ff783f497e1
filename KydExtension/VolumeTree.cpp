#include "KydExtension/VolumeTree.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KydExtension/UnfinishedUndo.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "platform/fd/UniqueFd.h"
#include "platform/process/LeftoverFiles.h"
#include "platform/usbstorage/FolderEraser.h"
#include "platform/usbstorage/UsbStorage.h"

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

// Why an undo recorded on the volume is not done.
constexpr const char* UnrecognisedFiles =
    "cannot finish the undo recorded on the volume: it cannot recognise the files it owes, as the volume "
    "does not keep a file's time across a rename";

// How long before it is written the time that the undo record states for its own file lies.
constexpr time_t RecordStampAge = 24 * 60 * 60;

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

using Names = std::set<std::string, std::less<>>;

// The identity of name in folder; nullopt with errno set when it cannot be looked at.
std::optional<FileIdentity> identityOf(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return IdentityOf(status);
}

// The temporary files no sweep takes: those of this transfer, by name, and the set-aside copies
// that kept steps are to put back, by name and identity (a name is used again once free, and
// another file of a copy's name is a leftover like any other).
struct Spared {
    Names names;
    std::multimap<std::string, FileIdentity, std::less<>> copies;

    void addCopy(const UndoStep& putBack) {
        if (putBack.file) copies.emplace(putBack.name, *putBack.file);
    }

    // True when name in folder is the copy a kept step is to put back.
    bool isCopy(int folder, const std::string& name) const {
        const auto [first, last] = copies.equal_range(name);
        if (first == last) return false;
        const auto file = identityOf(folder, name);
        return std::any_of(first, last, [&](const auto& copy) { return copy.second == file; });
    }

    bool has(int folder, std::string_view name) const {
        return names.count(name) != 0 || isCopy(folder, std::string(name));
    }
};

// Removes the temporary files left in folder (path inside the volume) by a process no longer
// running or by an earlier transfer of this one: regular files only, no link followed; a live
// process's and those spared stay.
void removeLeftovers(int folder, const std::string& path, const Spared& spared) {
    const pid_t self = ::getpid();
    vorm::platform::removeFilesOfEndedProcesses(
        folder, [&](std::string_view name) { return spared.has(folder, name) ? 0 : temporaryOwner(name); },
        [](const struct stat&) { return false; },
        [&](const char* name) {
            VORM_LOG(Vorm::logTRACE, "CTransferManager::WriteVolumeTree")
                << (temporaryOwner(name) == self ? "left by an earlier transfer, removed: "
                                                 : "left by a stopped process, removed: ")
                << Vorm::logValue(path + name);
        },
        vorm::platform::OwnFiles::Leftover);
}

// The folder at relative ("" or levels each followed by '/') below the folder from, opened level
// by level, never through a link; invalid with errno set when a level cannot be opened.
UniqueFd openLevels(int from, std::string_view relative) {
    UniqueFd folder(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    for (std::size_t slash; folder.get() >= 0 && (slash = relative.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        const std::string level(relative.substr(start, slash - start));
        folder.reset(::openat(folder.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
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
// time. A folder is opened from the nearest one above it held open, so that a walk down a deep
// tree opens each level once. The temporary files in spared are never swept.
class Folders {
public:
    static constexpr std::size_t MaxOpen = 64;

    Folders(int root, const Spared& spared) : root_(::fcntl(root, F_DUPFD_CLOEXEC, 0)), spared_(spared) {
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
        int from = root_.get();
        std::size_t below = 0;
        for (std::size_t end = path.size() - 1; end > 0;) {
            const std::size_t slash = path.rfind('/', end - 1);
            if (slash == std::string::npos) break;
            if (const auto held = open_.find(path.substr(0, slash + 1)); held != open_.end()) {
                from = held->second.get();
                below = slash + 1;
                break;
            }
            end = slash;
        }
        UniqueFd folder = openLevels(from, std::string_view(path).substr(below));
        if (folder.get() < 0) {
            error = failure("cannot open folder ", path);
            return -1;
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
        removeLeftovers(opened.get(), path, spared_);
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
    const Spared& spared_;
    std::map<std::string, Identity> known_;  // every folder of the transfer
    std::map<std::string, UniqueFd> open_;
};

// One transfer onto the volume: entries written aside, checked, then put in place together, the
// files they replace kept aside until the end; undone on a failure. What an undo cannot do is kept
// for the next transfer onto the same volume path, which does it before anything else. Each method
// answers the error text of a failure, "" on success.
class VolumeTransfer {
public:
    VolumeTransfer(const std::string& volume, int root, const TransferProbe& probe)
        : volume_(volume), folders_(root, spared_), probe_(probe) {}

    // Finishes the undo of an earlier transfer onto the volume, then sweeps the volume's folder;
    // the error text when the volume does not hold that undo (its sync failed).
    std::string start() {
        if (std::string error = finishEarlierUndo(); !error.empty()) return error;
        removeLeftovers(folders_.root(), "", spared_);
        return "";
    }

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
        struct stat status {};
        if (::fstat(target.get(), &status) != 0) return failure("cannot look at ", path);
        entries_.back().identity = {status.st_dev, status.st_ino};
        const FileIdentity written = IdentityOf(status);
        if (::close(target.release()) != 0) return failure("cannot close");
        entries_.back().written = written;
        return "";
    }

    // Before anything is placed: every folder is still the one first found at its path, no entry
    // takes the name of a temporary file of this transfer, and no folder stands where an entry goes.
    std::string check() {
        folders_.release();
        for (const Entry& entry : entries_) {
            const std::string path = entry.folder + entry.name;
            if (temporaries_.count(path) != 0 || path == UndoRecordName) return path + ": name in use";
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
    // syncs their folders and the file system. A name is reserved beside each file to replace, the
    // files written synced and the undo of the whole transfer recorded on the volume (synced)
    // before anything is renamed.
    // A file there that this transfer wrote, placed or not (two names the volume takes for one),
    // fails the transfer, and so does a file to replace that changed meanwhile.
    std::string place() {
        std::map<Identity, std::string> written;  // file written -> its entry's path
        for (const Entry& entry : entries_) written.emplace(entry.identity, entry.folder + entry.name);
        // What stands at an entry's name: "" when it may be replaced (set aside when replaced).
        const auto lookAt = [&](int folder, const Entry& entry, std::optional<struct stat>& found) -> std::string {
            const std::string path = entry.folder + entry.name;
            if (temporaries_.count(path) != 0) return path + ": name in use";
            struct stat status {};
            found.reset();
            if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? "" : failure("cannot look at ", path);
            if (S_ISDIR(status.st_mode)) return "cannot place " + path + ": a folder has its name";
            if (const auto met = written.find({status.st_dev, status.st_ino}); met != written.end())
                return "the entries " + Vorm::logValue(met->second) + " and " + Vorm::logValue(path) +
                       " land on one name on the volume";
            found = status;
            return "";
        };
        for (Entry& entry : entries_) {
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (folder < 0) return error;
            std::optional<struct stat> found;
            if (error = lookAt(folder, entry, found); !error.empty()) return error;
            if (!found) continue;
            UniqueFd placeholder;
            const std::string aside = reserve(folder, placeholder);
            struct stat reserved {};
            if (placeholder.get() < 0 || ::fstat(placeholder.get(), &reserved) != 0)
                return failure("cannot set aside ", entry.folder + entry.name);
            entry.aside = aside;
            entry.replaced = IdentityOf(*found);
            entry.replacedAt = {found->st_dev, found->st_ino};
            entry.placeholder = IdentityOf(reserved);
            temporaries_.insert(entry.folder + aside);
        }
        // Every file written, and every name reserved, on the medium before the record says where
        // each belongs: one sync of the volume's file system for all of them.
        if (fails(TransferStep::SyncWritten, "") || ::syncfs(folders_.root()) != 0)
            return failure("cannot sync the written files");
        if (std::string error = writeRecord(); !error.empty()) return error;
        for (Entry& entry : entries_) {
            const std::string path = entry.folder + entry.name;
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (folder < 0) return error;
            std::optional<struct stat> found;
            if (error = lookAt(folder, entry, found); !error.empty()) return error;
            if (found.has_value() != !entry.aside.empty() ||
                (found &&
                 (IdentityOf(*found) != entry.replaced || Identity{found->st_dev, found->st_ino} != entry.replacedAt)))
                return path + " changed during the transfer";
            if (found) {
                // From here on the file may be under the aside name, whatever the call answers.
                entry.setAside = true;
                if (fails(TransferStep::SetAside, path) ||
                    ::renameat(folder, entry.name.c_str(), folder, entry.aside.c_str()) != 0)
                    return failure("cannot set aside ", path);
            }
            entry.placeTried = true;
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
        // Every entry is in place for good: the undo record goes with the file system's sync.
        if (!forgetRecord()) return "cannot remove the undo record";
        if (fails(TransferStep::SyncVolume, "") || ::syncfs(folders_.root()) != 0)
            return failure("cannot sync the volume");
        return "";
    }

    // Once the transfer holds: removes the files set aside.
    void finish() {
        std::vector<UndoStep> removed;
        std::vector<UndoStep> left;
        for (const Entry& entry : entries_) {
            if (!entry.setAside && !putBacksKept_) continue;
            std::string error;
            const int folder = folders_.open(entry.folder, error);
            if (putBacksKept_) forgetUndoOver(entry, folder, left);
            if (!entry.setAside) continue;
            const UndoStep removal{UndoStep::Kind::RemoveFile, entry.folder, entry.aside, {}, entry.replaced};
            if (folder >= 0 && ::unlinkat(folder, entry.aside.c_str(), 0) == 0) {
                removed.push_back(removal);
                continue;
            }
            if (error.empty()) error = failure("cannot remove ", entry.folder + entry.aside);
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << "replaced file kept: " << error;
            left.push_back(removal);
        }
        // Removals the volume may not hold are done again by the next transfer.
        if (!removed.empty() && !synced()) left.insert(left.begin(), removed.begin(), removed.end());
        keepForTheNextTransfer(left);
    }

    // Puts the tree back as it was, newest first: each replaced file back in its place, what this
    // transfer wrote removed. A rename that failed may still have reached the volume: each step
    // decides by what the volume shows when it runs. What cannot be done (the volume failing
    // every call) is kept for the next transfer onto the volume, all of it when the volume's sync
    // fails (the volume may not hold what was done); the undo record goes once all is done.
    void undo() {
        if (recordOnVolume_ && !recordKeptItsTime()) {
            // Nothing is done: the record stays, and every transfer onto the volume fails, until
            // the volume is erased or formatted.
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << "nothing undone, " << UnrecognisedFiles;
            return;
        }
        std::vector<UndoStep> steps = undoSteps(false);
        std::vector<UndoStep> left;
        std::vector<UndoStep> notBack;
        for (const UndoStep& step : steps) {
            std::string error;
            const int folder = folders_.open(step.folder, error);
            if (folder < 0)
                VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
                    << "cannot undo " << Vorm::logValue(step.folder + step.name) << ": " << error;
            if (run(folder, step, left, EIO, true)) notBack.push_back(step);
        }
        if (!notBack.empty()) reportNotBack(notBack);
        const bool held = synced();
        if (held && left.empty()) forgetRecord();
        keepForTheNextTransfer(held ? left : steps);
    }

private:
    using Identity = std::pair<dev_t, ino_t>;

    struct Entry {
        std::string folder;  // folder path inside the volume, "" or ending in '/'
        std::string temporary;
        std::string name;
        std::string aside = {};  // temporary name reserved for the file the entry replaces
        bool setAside = false;   // its renaming aside was tried: that file may be under the aside name
        bool placeTried = false;  // its placing was tried: the file written may be at its name
        bool placed = false;
        Identity identity = {};                    // the file written
        std::optional<FileIdentity> written = {};  // the same once whole, as a volume mounted anew shows it
        FileIdentity replaced = {};                // the file to set aside
        Identity replacedAt = {};                  // the same, as found
        FileIdentity placeholder = {};             // the empty file that reserves the aside name
    };

    // The undo of the transfer, newest first: of what was tried, or (whole) of all of it.
    std::vector<UndoStep> undoSteps(bool whole) const {
        std::vector<UndoStep> steps;
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            if (!entry->placed)
                steps.push_back({UndoStep::Kind::RemoveFile, entry->folder, entry->temporary, {}, entry->written});
            if (!entry->aside.empty()) {
                // Over the file written, whether its placing reached the volume or not.
                if (whole || entry->setAside)
                    steps.push_back({UndoStep::Kind::PutBack, entry->folder, entry->aside, entry->name, entry->replaced,
                                     entry->written});
                steps.push_back(
                    {UndoStep::Kind::RemoveFile, entry->folder, entry->aside, entry->name, entry->placeholder});
            } else if ((whole || entry->placeTried) && entry->written) {
                steps.push_back({UndoStep::Kind::RemoveFile, entry->folder, entry->name, {}, entry->written});
            }
        }
        for (auto created = created_.rbegin(); created != created_.rend(); ++created)
            steps.push_back({UndoStep::Kind::RemoveFolder, created->first, created->second});
        return steps;
    }

    // Writes the undo of the whole transfer at the volume's root, synced, under a name claimed in
    // one step; from its renaming on, the record counts as on the volume. It is held under a lock
    // (flock) while the transfer lasts: a transfer under way is never undone by another.
    std::string writeRecord() {
        if (fails(TransferStep::Record, UndoRecordName)) return failure("cannot write the undo record");
        const int root = folders_.root();
        UniqueFd file;
        const std::string temporary = reserve(root, file);
        if (file.get() < 0) return failure("cannot write the undo record");
        temporaries_.insert(temporary);
        ::flock(file.get(), LOCK_EX | LOCK_NB);
        // The time the record states for its own file: one every volume keeps exactly (FAT: whole
        // even seconds), and one no rename gives it, a day before it is written. A volume that gives
        // a renamed file the time of the renaming (rounded as it may be) thus never shows it.
        const time_t stamp = std::max<time_t>(0, ::time(nullptr) - RecordStampAge) & ~time_t{1};
        // Both times given: a FUSE exFAT driver ignores a change that leaves one of them as it is.
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        std::istringstream text(FormatUndoRecord(undoSteps(true), stamp));
        std::string error;
        if (!writeAll(file.get(), text) || ::futimens(file.get(), times) != 0 || ::fsync(file.get()) != 0) {
            error = failure("cannot write the undo record");
        } else if (bool tried = false; claimRecordName(root, temporary, tried)) {
            recordOnVolume_ = true;
            recordFile_ = std::move(file);
            recordStamp_ = stamp;
            if (::fsync(root) == 0) return "";
            return failure("cannot sync the undo record");
        } else {
            // Another's record is never taken; a rename that failed may have been done.
            recordOnVolume_ = tried;
            error = failure("cannot write the undo record");
        }
        ::unlinkat(root, temporary.c_str(), 0);
        return error;
    }

    // Gives the file at temporary (in root) the undo record's name only while no file has it: a
    // rename that never replaces. On a volume that renames only with replacing (a FUSE file
    // system), the processes of this PC take turns under a lock on the volume's root folder, each
    // renaming only once it finds the name free. False with errno set when it is not named;
    // tried then tells whether a rename was tried (it may have reached the volume all the same).
    static bool claimRecordName(int root, const std::string& temporary, bool& tried) {
        tried = true;
        if (::renameat2(root, temporary.c_str(), root, UndoRecordName, RENAME_NOREPLACE) == 0) return true;
        tried = errno != EEXIST && errno != EINVAL && errno != ENOSYS;
        if (errno != EINVAL && errno != ENOSYS) return false;
        const UniqueFd turn(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (turn.get() < 0) return false;
        while (::flock(turn.get(), LOCK_EX) != 0)
            if (errno != EINTR) return false;
        struct stat status {};
        if (::fstatat(root, UndoRecordName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        if (errno != ENOENT) return false;
        tried = true;
        return ::renameat(root, temporary.c_str(), root, UndoRecordName) == 0;
    }

    // Reads the undo record at the volume's root, if there is one, into steps. The record locked
    // must still be the one at its name: the transfer that held it may have removed it meanwhile
    // (and written its next one), its undo done or no longer needed.
    std::string readRecord(std::vector<UndoStep>& steps) {
        steps.clear();
        const std::string reading = std::string("cannot read the undo record ") + UndoRecordName;
        UniqueFd file;
        struct stat status {};
        for (int tries = 0;; ++tries) {
            file.reset(::openat(folders_.root(), UndoRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0) return errno == ENOENT ? "" : failure(reading.c_str());
            if (fails(TransferStep::Record, UndoRecordName)) return failure(reading.c_str());
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                return reading + ": a transfer under way holds it";
            struct stat named {};
            if (::fstat(file.get(), &status) != 0) return failure(reading.c_str());
            if (::fstatat(folders_.root(), UndoRecordName, &named, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? "" : failure(reading.c_str());
            if (named.st_dev == status.st_dev && named.st_ino == status.st_ino) break;
            if (tries == 2) return reading + ": it is replaced while it is read";
        }
        recordOnVolume_ = true;
        if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > MaxUndoRecordSize)
            return reading + ": not a file of an undo record's size";
        std::string text(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(reading.c_str());
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        std::string error;
        std::optional<time_t> stamp;
        if (!ParseUndoRecord(text, steps, error, &stamp)) return reading + ": " + error;
        recordFile_ = std::move(file);
        recordStamp_ = stamp;
        if (!recordKeptItsTime()) return UnrecognisedFiles;
        return "";
    }

    // False when the record's file no longer has the time it states for itself: the volume does
    // not keep a file's time across a rename (or the record was touched), and no file that the
    // record knows by its size and time can be recognised.
    bool recordKeptItsTime() const {
        struct stat status {};
        if (!recordStamp_ || recordFile_.get() < 0 || ::fstat(recordFile_.get(), &status) != 0) return true;
        return status.st_mtim.tv_sec == *recordStamp_ && status.st_mtim.tv_nsec == 0;
    }

    // Removes the undo record, if this transfer wrote or found one, synced; false when the volume
    // may still hold it. The record held open is first renamed to a temporary name of this
    // transfer (a process that opens it then finds no record at its name), then closed and only
    // then removed: a FUSE driver keeps a file removed while open under a hidden name until it is
    // closed, which a cut in between would leave on the volume; a temporary file left there is
    // swept by the next transfer.
    bool forgetRecord() {
        if (!recordOnVolume_) return true;
        const int root = folders_.root();
        const auto cannot = [](const char* what) {
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << what << std::strerror(errno);
            return false;
        };
        if (fails(TransferStep::Record, UndoRecordName)) return cannot("cannot remove the undo record: ");
        std::string removed = UndoRecordName;
        if (recordFile_.get() >= 0) {
            UniqueFd placeholder;
            removed = reserve(root, placeholder);
            if (placeholder.get() < 0) return cannot("cannot remove the undo record: ");
            placeholder.reset();
            if (::renameat(root, UndoRecordName, root, removed.c_str()) != 0 && errno != ENOENT) {
                const int error = errno;
                ::unlinkat(root, removed.c_str(), 0);
                errno = error;
                return cannot("cannot remove the undo record: ");
            }
            recordFile_.reset();
        }
        if ((::unlinkat(root, removed.c_str(), 0) != 0 && errno != ENOENT) || ::fsync(root) != 0)
            return cannot("cannot remove the undo record: ");
        recordOnVolume_ = false;
        recordFile_.reset();
        return true;
    }

    // Once entry holds: a step kept, for whichever volume path, to put a copy back over its target
    // would undo this transfer. Such a step whose copy is here (this is its volume) is dropped and
    // the copy removed.
    void forgetUndoOver(const Entry& entry, int folder, std::vector<UndoStep>& left) {
        if (folder < 0) return;
        const auto over = [&](const UndoStep& step) {
            return step.kind == UndoStep::Kind::PutBack && step.folder == entry.folder && step.target == entry.name &&
                   step.file && identityOf(folder, step.name) == step.file;
        };
        for (const UndoStep& step : TakeUndoIf(over)) {
            VORM_LOG(Vorm::logTRACE, "CTransferManager::WriteVolumeTree")
                << "not to be done, a later transfer holds its place: " << what(step);
            run(folder, {UndoStep::Kind::RemoveFile, step.folder, step.name, {}, step.file}, left);
        }
    }

    // Does what the undo of an earlier transfer onto this volume could not: the undo recorded on
    // the volume, the steps kept for this volume path, and those kept for another path that this
    // volume shows to be theirs (the stick came back here). Kept steps that still cannot be done
    // are kept for the next transfer, all of them when the volume's sync fails (their names are
    // not to be used again meanwhile); the record stays until all of its undo is done and synced.
    // The copies kept to be put back, here or on another volume path, are never swept. The error
    // text when this transfer is not to go on.
    std::string finishEarlierUndo() {
        std::vector<UndoStep> recorded;
        if (std::string error = readRecord(recorded); !error.empty()) return error;
        std::multimap<std::string, const UndoStep*, std::less<>> recordedAt;  // by path inside the volume
        for (const UndoStep& step : recorded) recordedAt.emplace(step.folder + step.name, &step);
        const auto isRecorded = [&](const UndoStep& step) {
            const auto [first, last] = recordedAt.equal_range(step.folder + step.name);
            return std::any_of(first, last, [&](const auto& at) { return *at.second == step; });
        };
        std::vector<UndoStep> steps = TakeUndo(volume_);
        for (UndoStep& step : TakeUndoIf([&](const UndoStep& kept) { return isVolumeOf(kept); }))
            steps.push_back(std::move(step));
        // A step kept in memory that the record holds too is done once, as recorded.
        std::erase_if(steps, isRecorded);
        std::string error;
        if (!steps.empty() || !recorded.empty()) {
            // A temporary file known by its name alone may be, by now, a copy that a kept step is
            // to put back (a name is used again once free): such a copy stays.
            Spared copies;
            for (const auto* all : {&recorded, &steps})
                for (const UndoStep& step : *all)
                    if (step.kind == UndoStep::Kind::PutBack) copies.addCopy(step);
            for (const UndoStep& step : CopiesToPutBack()) copies.addCopy(step);
            std::vector<UndoStep> left;
            std::vector<UndoStep> recordLeft;
            std::vector<UndoStep> notBack;
            const auto runKept = [&](const UndoStep& step, std::vector<UndoStep>& into, bool recordedHere) {
                const UniqueFd folder = openLevels(folders_.root(), step.folder);
                const int folderError = folder.get() < 0 ? errno : 0;
                if (step.kind == UndoStep::Kind::RemoveFile && !step.file && folder.get() >= 0 &&
                    copies.isCopy(folder.get(), step.name))
                    return;
                if (run(folder.get(), step, into, folderError, recordedHere)) notBack.push_back(step);
            };
            for (const UndoStep& step : recorded) runKept(step, recordLeft, true);
            for (const UndoStep& step : steps) runKept(step, left, false);
            const std::size_t all = steps.size() + recorded.size();
            const std::size_t done = all - left.size() - recordLeft.size();
            const bool held = synced();
            VORM_LOG(Vorm::logTRACE, "CTransferManager::WriteVolumeTree")
                << "the undo of an earlier transfer finished: " << done << " of " << all << " steps done"
                << (held ? "" : ", not synced: all kept");
            keepForTheNextTransfer(held ? left : steps);
            for (const UndoStep& step : recordLeft)
                VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
                    << "left in the undo record: " << what(step);
            // The record stays while a file it owes is not back: every later transfer onto the
            // volume fails the same way, until the volume is erased or formatted.
            const std::string lost = notBack.empty() ? "" : reportNotBack(notBack);
            if (!held)
                error = "cannot sync the undo of an earlier transfer";
            else if (!lost.empty())
                error = "cannot finish the undo of an earlier transfer: " + lost;
            else if (!recordLeft.empty())
                error = "cannot finish the undo recorded on the volume";
        }
        if (error.empty() && recordOnVolume_) {
            if (!forgetRecord()) return "cannot remove the undo record";
            // Its steps, kept in memory for another path too, are done.
            TakeUndoIf(isRecorded);
        }
        for (const UndoStep& step : CopiesToPutBack()) {
            spared_.addCopy(step);
            putBacksKept_ = true;
        }
        return error;
    }

    // Does one step of an undo in folder (-1 when it cannot be opened: folderError, or EIO); a step
    // that cannot be done is added to left. A file or folder no longer there needs nothing, nor a
    // folder made by the transfer that holds what is not its own. A PutBack is done once its
    // target holds the old version, or a file the failed transfer did not leave there. ownVolume:
    // the step is this volume's (its undo record, or this transfer's own undo); else a PutBack
    // whose copy is not here waits, as another volume at this path may hold it, unless its target
    // holds the file the failed transfer placed. True when the step is left with the old version
    // of its target not back: its copy lost or unreadable, or its folder gone or unreadable.
    bool run(int folder, UndoStep step, std::vector<UndoStep>& left, int folderError = EIO, bool ownVolume = false) {
        int error = folder < 0 ? folderError : probed(TransferStep::Undo, step.folder + step.name);
        if (error == 0) error = perform(folder, step);
        if (error == ESTALE) {
            // The target holds a file the failed transfer did not leave there: a later transfer's,
            // or one put there by hand. Putting the copy back would undo that; the copy goes.
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
                << "not done, another file is there now: " << what(step);
            step = {UndoStep::Kind::RemoveFile, step.folder, step.name, {}, step.file};
            error = perform(folder, step);
        } else if (error == ENOENT && step.kind == UndoStep::Kind::PutBack) {
            // No copy here (or another file of its name).
            switch (targetOf(folder, step)) {
                case Target::OldVersion:
                    return false;  // the set-aside never reached the volume, or the copy is back
                case Target::Other:
                    if (ownVolume) return false;
                    error = ENXIO;
                    break;
                case Target::Placed:
                    error = ENODATA;  // the copy is lost
                    break;
                case Target::Empty:
                    error = ownVolume ? ENODATA : ENXIO;
                    break;
                case Target::Unknown:
                    error = ownVolume ? EIO : ENXIO;
                    break;
            }
        }
        if (error == 0 || error == ENOENT) return false;
        if (step.kind == UndoStep::Kind::RemoveFolder && (error == ENOTEMPTY || error == EEXIST) && left.empty())
            return false;
        const bool notBack = step.kind == UndoStep::Kind::PutBack && (ownVolume || error == ENODATA);
        left.push_back(std::move(step));
        return notBack;
    }

    enum class Target { OldVersion, Placed, Empty, Other, Unknown };

    // What the target of a PutBack holds: the file it would put back, the one the failed transfer
    // placed there, nothing (also when its folder, given as -1, is gone), another file, or what
    // cannot be told (the target cannot be looked at).
    static Target targetOf(int folder, const UndoStep& step) {
        if (folder < 0) return Target::Empty;
        const auto there = identityOf(folder, step.target);
        if (!there) return errno == ENOENT ? Target::Empty : Target::Unknown;
        if (there == step.file) return Target::OldVersion;
        return there == step.placed ? Target::Placed : Target::Other;
    }

    // Logs the files whose old version an undo left not back, by count and the first names in
    // order; the text of the failure.
    static std::string reportNotBack(const std::vector<UndoStep>& notBack) {
        constexpr std::size_t Named = 10;
        std::vector<std::string> paths;
        for (const UndoStep& step : notBack) paths.push_back(step.folder + step.target);
        std::sort(paths.begin(), paths.end());
        std::string names;
        for (std::size_t i = 0; i < paths.size() && i < Named; ++i)
            names += (i == 0 ? "" : ", ") + Vorm::logValue(paths[i]);
        if (paths.size() > Named) names += " and " + std::to_string(paths.size() - Named) + " more";
        const std::string text = "cannot put back the old version of " + std::to_string(paths.size()) +
                                 (paths.size() == 1 ? " file" : " files") + ": " + names;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << text;
        return text;
    }

    // True when this volume shows that a kept step was made for it: it holds the step's file as
    // it was when the step was kept, or, for a PutBack, the file set aside or the one placed at
    // its target.
    bool isVolumeOf(const UndoStep& step) const {
        if (!step.file) return false;
        const UniqueFd folder = openLevels(folders_.root(), step.folder);
        if (folder.get() < 0) return false;
        if (identityOf(folder.get(), step.name) == step.file) return true;
        if (step.kind != UndoStep::Kind::PutBack) return false;
        const Target there = targetOf(folder.get(), step);
        return there == Target::OldVersion || there == Target::Placed;
    }

    // 0, or the errno value of the failed call: ENOENT when the step finds its file gone (or another
    // file with its name), ESTALE when a PutBack finds at its target another file than the failed
    // transfer left there. A PutBack that finds its target empty puts the copy back whatever the
    // transfer placed: the placing may never have reached the volume, and the copy is then the
    // only version of the file.
    static int perform(int folder, const UndoStep& step) {
        if (step.file) {
            const auto file = identityOf(folder, step.name);
            if (!file) return errno;
            if (*file != *step.file) return ENOENT;
        }
        if (step.kind == UndoStep::Kind::PutBack) {
            const auto there = identityOf(folder, step.target);
            if (!there && errno != ENOENT) return errno;
            if (there && there != step.placed) return ESTALE;
        } else if (step.kind == UndoStep::Kind::RemoveFile && !step.target.empty()) {
            // A file under a set-aside name is never removed while the place it was set aside from
            // is empty: it may be the only version there is.
            if (!identityOf(folder, step.target)) return errno == ENOENT ? 0 : errno;
        }
        int result = 0;
        switch (step.kind) {
            case UndoStep::Kind::RemoveFile: result = ::unlinkat(folder, step.name.c_str(), 0); break;
            case UndoStep::Kind::PutBack:
                result = ::renameat(folder, step.name.c_str(), folder, step.target.c_str());
                break;
            case UndoStep::Kind::RemoveFolder: result = ::unlinkat(folder, step.name.c_str(), AT_REMOVEDIR); break;
        }
        return result == 0 ? 0 : errno;
    }

    void keepForTheNextTransfer(const std::vector<UndoStep>& left) {
        for (const UndoStep& step : left)
            VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << "left for the next transfer: " << what(step);
        RememberUndo(volume_, left);
    }

    static std::string what(const UndoStep& step) {
        const std::string path = Vorm::logValue(step.folder + step.name);
        switch (step.kind) {
            case UndoStep::Kind::RemoveFile: return "removing " + path;
            case UndoStep::Kind::PutBack: return "putting back " + Vorm::logValue(step.folder + step.target) + " from " + path;
            case UndoStep::Kind::RemoveFolder: return "removing the folder " + path;
        }
        return path;
    }

    // True when the volume's file system holds what the undo did (synced); the probe can fail it
    // as the undo's step at the volume ("").
    bool synced() { return !fails(TransferStep::Undo, "") && ::syncfs(folders_.root()) == 0; }

    // A new temporary name in folder, created empty and opened for writing into target.
    std::string reserve(int folder, UniqueFd& target) {
        std::string temporary;
        do {
            temporary = temporaryName(counter_++);
            target.reset(
                ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        } while (target.get() < 0 && errno == EEXIST);
        if (target.get() >= 0) spared_.names.insert(temporary);
        return temporary;
    }

    // The errno value the probe makes this step fail with, 0 when it runs.
    int probed(TransferStep step, const std::string& path) const { return probe_ ? probe_(step, path) : 0; }

    // True when the probe fails this step; errno is then its error.
    bool fails(TransferStep step, const std::string& path) {
        const int error = probed(step, path);
        if (error == 0) return false;
        errno = error;
        return true;
    }

    const std::string volume_;
    Spared spared_;  // temporary files of this transfer and copies an earlier undo could not put back
    Folders folders_;
    const TransferProbe& probe_;
    std::vector<std::pair<std::string, std::string>> created_;  // parent path, level
    std::vector<Entry> entries_;
    std::set<std::string> temporaries_;
    unsigned long counter_ = 0;
    bool putBacksKept_ = false;    // copies were kept to be put back when the transfer began
    bool recordOnVolume_ = false;  // the volume may hold an undo record this transfer wrote or found
    UniqueFd recordFile_;          // that record, locked, while the transfer owns it
    std::optional<time_t> recordStamp_;  // the time that record states for its own file
};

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
                     const TransferProbe& probe, const VolumeCheck& isTheVolume) {
    // A tree the volume's eraser could not empty is never written.
    for (const auto& entry : entries) {
        const std::string path = EntryPath(entry.first);
        const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
        if (depth <= vorm::platform::MaxEraseDepth) continue;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << Vorm::logValue(path) << " lies " << depth << " folders deep, deeper than the "
            << vorm::platform::MaxEraseDepth << " an erase of the volume reaches: nothing is written";
        return false;
    }
    UniqueFd root(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << "cannot open the volume " << Vorm::logValue(volume) << ": " << std::strerror(errno);
        return false;
    }
    // The volume the device brought up, and the folder opened is its root: a mount point that the
    // volume has left is a folder of the PC's own disk.
    const auto stillTheVolume = [&] {
        return (!isTheVolume || isTheVolume()) && vorm::platform::namesFolder(volume, root.get());
    };
    if (!stillTheVolume()) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << Vorm::logValue(volume) << " is not the volume of the device: nothing written";
        return false;
    }
    VolumeTransfer transfer(volume, root.get(), probe);
    if (const std::string error = transfer.start(); !error.empty()) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(volume) << " " << error;
        return false;
    }
    for (const auto& [details, stream] : entries) {
        const std::string path = EntryPath(details);
        const std::string error = transfer.write(path, *stream);
        if (error.empty()) continue;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(path) << " " << error;
        transfer.undo();
        return false;
    }
    std::string error = transfer.check();
    if (error.empty() && !stillTheVolume()) error = "the volume is gone";
    if (error.empty()) error = transfer.place();
    if (error.empty() && !stillTheVolume()) error = "the volume is gone";
    if (error.empty()) {
        transfer.finish();
        return true;
    }
    VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(volume) << " " << error;
    transfer.undo();
    return false;
}

}  // namespace kyd
