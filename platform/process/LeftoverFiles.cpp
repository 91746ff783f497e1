/*
 * Sweeps a folder for files named after a process and deletes those whose process has ended.
 * ownerOf maps a name to a pid, signal 0 probes that pid, and keep can still refuse before the
 * unlink.
 */
#include "platform/process/LeftoverFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vorm::platform {

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void removeFilesOfEndedProcesses(int folder, const std::function<pid_t(std::string_view name)>& ownerOf,
                                 const std::function<bool(const struct stat&)>& keep,
                                 const std::function<void(const char* name)>& removed, OwnFiles own) {
    // A new open rather than a dup gives the listing its own read position, and closedir then
    // leaves the caller's descriptor open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t owner = ownerOf(entry->d_name);
        if (owner <= 0) continue;
        // EPERM means that the process exists under another user, so ESRCH alone counts as ended.
        const bool inUse = owner == self ? own == OwnFiles::Kept : (::kill(owner, 0) == 0 || errno != ESRCH);
        if (inUse) continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            keep(status))
            continue;
        if (::unlinkat(folder, entry->d_name, 0) == 0) removed(entry->d_name);
    }
}

}  // namespace vorm::platform
