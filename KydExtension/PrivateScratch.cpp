/*
 * Makes private scratch folders and clears away those whose process has ended. Both sides meet at
 * an flock on the entry itself: the maker keeps it for the folder's life, and the clean-up removes
 * only what it can lock. The kernel drops the lock with its last descriptor, even when a process
 * is killed.
 */
#include "KydExtension/PrivateScratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"

namespace kyd {

const char* const ScratchFolderPrefix = ".scratch-";

namespace {

// Attempts at a fresh name before giving up (each lost only to a clean-up racing it).
constexpr int MaxAttempts = 16;

}  // namespace

bool HoldNewEntry(int fd) {
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat status {};
    // A link count of zero means the entry was removed between its making and the lock, which
    // succeeds even on a removed entry.
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

ScratchFolder::ScratchFolder(const std::string& parent) {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        std::string pattern = parent + "/" + ScratchFolderPrefix + "XXXXXX";
        // Writes the chosen name into pattern. A failure here is no lost race, so it is not
        // retried.
        if (!::mkdtemp(pattern.data())) break;  // mode 0700
        vorm::platform::UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (HoldNewEntry(fd.get())) {
            path_ = pattern;
            hold_ = std::move(fd);
            return;
        }
        fd.reset();
        ::rmdir(pattern.c_str());
    }
    throw std::runtime_error("cannot create a temporary folder in " + parent);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);  // still held: no clean-up touches it meanwhile
}

void RemoveStaleScratch(const std::filesystem::path& folder, const std::string& prefix) {
    // A folder that cannot be read sets error, and the loop does not run.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path path = it->path();
        if (path.filename().string().rfind(prefix, 0) != 0) continue;
        // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO with a
        // matching name from stalling the scan.
        const vorm::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()) continue;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live process uses it
        // Held while it goes, so that nobody takes it up meanwhile.
        std::error_code ignored;
        if (S_ISDIR(status.st_mode))
            std::filesystem::remove_all(path, ignored);
        else
            ::unlink(path.c_str());
        VORM_LOG(Vorm::logWARNING, "RemoveStaleScratch") << "left by a stopped process, removed: " << Vorm::logValue(path.string());
    }
}

}  // namespace kyd
