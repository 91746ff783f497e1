#include "outside/VormFileStore/StoredCommit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

// The commit lock of a folder: an exclusive flock on the folder itself while the object lives.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.get() < 0) throw systemError("Cannot open the folder " + folder.string());
        while (::flock(fd_.get(), LOCK_EX) != 0)
            if (errno != EINTR) throw systemError("Cannot lock the folder " + folder.string());
    }

private:
    vorm::platform::UniqueFd fd_;
};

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

// The name whose commits target belongs to: "<name>" for "<name>" and ".meta-<name>".
std::string storedName(const fs::path& target) {
    const std::string file = target.filename().string();
    return file.rfind(MetaPrefix, 0) == 0 ? file.substr(MetaPrefix.size()) : file;
}

}  // namespace

void SyncFolder(const fs::path& folder) {
    const vorm::platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw systemError("Cannot write the folder " + folder.string());
}

void CommitFile(const fs::path& temporary, const fs::path& target) {
    const fs::path folder = target.parent_path();
    const FolderLock lock(folder);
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
    const FolderLock lock(folder);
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
    const FolderLock lock(folder);
    settlePending(folder, name);  // else recovery would later finish the older commit over this change
    change();
    try {
        SyncFolder(folder);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "ChangeSettled") << "Changed " << vorm::text::validUtf8(folder.string())
                                                    << ", not yet durable: " << vorm::text::validUtf8(e.what());
    }
}

bool HeldByWriter(const fs::path& path) {
    const vorm::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void RecoverFolder(const fs::path& folder) {
    std::optional<FolderLock> lock;
    try {
        lock.emplace(folder);  // no commit is in progress while the folder is looked at
    } catch (const std::exception&) {
        return;  // nothing to recover in a folder that cannot be opened
    }
    std::set<std::string> pending;  // names with a pending content or metadata
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (isTemporaryName(entry)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && !HeldByWriter(it->path())) ::unlink(it->path().c_str());
        } else if (entry.rfind(PendingDataPrefix, 0) == 0) {
            pending.insert(entry.substr(PendingDataPrefix.size()));
        } else if (entry.rfind(PendingMetaPrefix, 0) == 0) {
            pending.insert(entry.substr(PendingMetaPrefix.size()));
        }
    }
    for (const std::string& name : pending) settlePending(folder, name);
    try {
        SyncFolder(folder);
    } catch (const std::exception&) {
        // Nothing to make durable in a folder that cannot be opened.
    }
}

}  // namespace Vorm::Fs
