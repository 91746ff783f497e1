#include "outside/VormFileStore/StoredCommit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "outside/Skarn/CLog.h"
#include "platform/fd/UniqueFd.h"
#include "platform/text/Utf8.h"

namespace Vorm::Fs {
namespace {

namespace fs = std::filesystem;

const std::string TemporaryPrefix = ".tmp-";
const std::string PendingDataPrefix = ".newdata-";
const std::string PendingMetaPrefix = ".newmeta-";
const std::string MetaPrefix = ".meta-";

std::system_error systemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void renameOrThrow(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw systemError("Cannot store " + to.string());
}

bool isTemporaryName(const std::string& name) {
    return name.size() == TemporaryPrefix.size() + 6 && name.compare(0, TemporaryPrefix.size(), TemporaryPrefix) == 0;
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Under the folder's lock: finishes or undoes an interrupted commit of name. Pending files that
// a writer still holds are left alone.
void settlePending(const fs::path& folder, const std::string& name) {
    const fs::path pendingMeta = folder / (PendingMetaPrefix + name);
    const fs::path pendingData = folder / (PendingDataPrefix + name);
    if (HeldByWriter(pendingMeta) || HeldByWriter(pendingData)) return;
    const bool meta = entryExists(pendingMeta), data = entryExists(pendingData);
    if (meta && !data) {
        ::unlink(pendingMeta.c_str());
        return;
    }
    if (meta) ::rename(pendingMeta.c_str(), (folder / (MetaPrefix + name)).c_str());
    if (data) ::rename(pendingData.c_str(), (folder / name).c_str());
}

bool hasPending(const fs::path& folder, const std::string& name) {
    return entryExists(folder / (PendingMetaPrefix + name)) || entryExists(folder / (PendingDataPrefix + name));
}

// The names in folder with a pending content or metadata.
std::set<std::string> pendingNames(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.rfind(PendingDataPrefix, 0) == 0)
            names.insert(entry.substr(PendingDataPrefix.size()));
        else if (entry.rfind(PendingMetaPrefix, 0) == 0)
            names.insert(entry.substr(PendingMetaPrefix.size()));
    }
    return names;
}

// The name whose commits target belongs to: "<name>" for "<name>" and ".meta-<name>".
std::string storedName(const fs::path& target) {
    const std::string file = target.filename().string();
    return file.rfind(MetaPrefix, 0) == 0 ? file.substr(MetaPrefix.size()) : file;
}

// Under the folder's exclusive lock: the work of RecoverFolder.
void recoverLocked(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::error_code typeError;
        if (isTemporaryName(entry) && it->is_regular_file(typeError) && !HeldByWriter(it->path()))
            ::unlink(it->path().c_str());
    }
    for (const std::string& name : pendingNames(folder)) settlePending(folder, name);
    // Metadata without its content and without a pending content: a delete that was interrupted
    // between its two removals.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.rfind(MetaPrefix, 0) != 0 || entry.size() == MetaPrefix.size()) continue;
        const std::string name = entry.substr(MetaPrefix.size());
        if (!entryExists(folder / name) && !entryExists(folder / (PendingDataPrefix + name)))
            ::unlink(it->path().c_str());
    }
    try {
        SyncFolder(folder);
    } catch (const std::exception&) {
        // Nothing to make durable in a folder that cannot be opened.
    }
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder, Mode mode)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) throw systemError("Cannot open the folder " + folder.string());
    while (::flock(fd_.get(), mode == Mode::Shared ? LOCK_SH : LOCK_EX) != 0)
        if (errno != EINTR) throw systemError("Cannot lock the folder " + folder.string());
}

void SyncFolder(const fs::path& folder) {
    const vorm::platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw systemError("Cannot write the folder " + folder.string());
}

void CommitFile(const fs::path& temporary, const fs::path& target) {
    const fs::path folder = target.parent_path();
    const FolderLock lock(folder, FolderLock::Mode::Exclusive);
    settlePending(folder, storedName(target));  // else recovery would later put the older change over this one
    renameOrThrow(temporary, target);
    SyncFolder(folder);
}

void CommitFilePair(const fs::path& dataTemporary, const fs::path& data, const fs::path& metaTemporary,
                    const fs::path& meta) {
    const fs::path folder = data.parent_path();
    const std::string name = data.filename().string();
    const fs::path pendingMeta = folder / (PendingMetaPrefix + name);
    const fs::path pendingData = folder / (PendingDataPrefix + name);
    const FolderLock lock(folder, FolderLock::Mode::Exclusive);
    settlePending(folder, name);  // the pending names are this commit's alone from here
    renameOrThrow(metaTemporary, pendingMeta);
    try {
        SyncFolder(folder);
        renameOrThrow(dataTemporary, pendingData);
        SyncFolder(folder);
        renameOrThrow(pendingMeta, meta);
    } catch (...) {
        // Undone, content first (metadata alone is undone by recovery too): the old content and
        // metadata stay, and nothing of this refused change is finished later.
        ::unlink(pendingData.c_str());
        ::unlink(pendingMeta.c_str());
        try {
            SyncFolder(folder);
        } catch (const std::exception&) {
            // The failure that is reported already tells the writer its change was not made.
        }
        throw;
    }
    // The metadata is replaced, so the commit is decided: only the content's rename is left. Should
    // it or the sync fail, the next commit of the name or recovery finishes it, so it is not a failure.
    try {
        renameOrThrow(pendingData, data);
        SyncFolder(folder);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "CommitFilePair") << "Storing " << vorm::text::validUtf8(data.string())
                                                     << " is finished later: " << vorm::text::validUtf8(e.what());
    }
}

void ChangeSettled(const fs::path& folder, const std::string& name, const std::function<void()>& change) {
    const FolderLock lock(folder, FolderLock::Mode::Exclusive);
    settlePending(folder, name);  // else recovery would later finish the older commit over this change
    change();
    try {
        SyncFolder(folder);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "ChangeSettled") << "Changed " << vorm::text::validUtf8(folder.string())
                                                    << ", not yet durable: " << vorm::text::validUtf8(e.what());
    }
}

void ReadSettled(const fs::path& folder, const std::string& name, const std::function<void()>& read) {
    std::set<std::string> pending;
    if (name.empty())
        pending = pendingNames(folder);
    else if (hasPending(folder, name))
        pending.insert(name);
    if (pending.empty()) {
        read();
        return;
    }
    const FolderLock lock(folder, FolderLock::Mode::Exclusive);  // waits for a commit in progress
    for (const std::string& n : name.empty() ? pendingNames(folder) : pending) settlePending(folder, n);
    read();
}

void ReadLocked(const fs::path& folder, const std::string& name, const std::function<void()>& read) {
    const FolderLock lock(folder, FolderLock::Mode::Exclusive);
    settlePending(folder, name);
    read();
}

bool CommitPending(const fs::path& folder, const std::string& name) { return hasPending(folder, name); }

bool HeldByWriter(const fs::path& path) {
    const vorm::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void RecoverFolder(const fs::path& folder) {
    try {
        const FolderLock lock(folder, FolderLock::Mode::Exclusive);  // no commit is in progress meanwhile
        recoverLocked(folder);
    } catch (const std::exception&) {
        // Nothing to recover in a folder that cannot be opened.
    }
}

}  // namespace Vorm::Fs
