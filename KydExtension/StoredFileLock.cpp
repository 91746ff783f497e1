/*
 * Gives each stored file an exclusive lock through one process-wide table. The constructor sleeps
 * until the file's entry is free and marks it held; the destructor clears the mark, drops the
 * entry if nobody waits, and wakes the sleepers.
 */
#include "KydExtension/StoredFileLock.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace kyd {

namespace {

struct FileState {
    bool held = false;
    std::size_t waiting = 0;
};

struct LockTable {
    std::mutex mutex;
    std::condition_variable released;
    std::map<Vorm::Fs::FileDetails, FileState> files;  // only files held or waited for
};

LockTable& table() {
    static LockTable instance;
    return instance;
}

}  // namespace

StoredFileLock::StoredFileLock(const Vorm::Fs::FileDetails& file) : file_(file) {
    LockTable& t = table();
    std::unique_lock lock(t.mutex);
    FileState& state = t.files[file_];
    ++state.waiting;
    // Sleeping releases the table's mutex. The reference stays valid: map nodes do not move, and
    // an entry with waiters is not erased.
    t.released.wait(lock, [&] { return !state.held; });
    --state.waiting;
    state.held = true;
}

StoredFileLock::~StoredFileLock() {
    LockTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.files.find(file_);
        it->second.held = false;
        if (it->second.waiting == 0) t.files.erase(it);
    }
    // Waiters for different files share one condition variable, so waking a single one could pick
    // the wrong file's.
    t.released.notify_all();
}

std::size_t StoredFileLock::Waiting(const Vorm::Fs::FileDetails& file) {
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.files.find(file);
    return it == t.files.end() ? 0 : it->second.waiting;
}

}  // namespace kyd
