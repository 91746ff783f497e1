#pragma once
// Named mutexes between processes, as file locks: the mutex "N" is an fcntl lock (open file
// description lock) on "N.lock" in $XDG_RUNTIME_DIR/vorm-mutex/, else in the private folder
// vorm-mutex/ of the temp folder. A holder keeps a write lock on the whole file; the lock goes
// with the holder, also when it dies. A name is one path component.
#include <filesystem>
#include <string>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

// The lock file of a mutex name; "" for a name that is no single path component.
std::filesystem::path namedMutexFile(const std::string& name);

// True while some process holds the mutex. A missing or unreadable file is not held.
bool namedMutexHeld(const std::string& name);

// Holds the mutex while it lives (the tools' side, and tests).
class NamedMutexHolder {
public:
    // Throws std::runtime_error when the file cannot be made or another process holds the mutex.
    explicit NamedMutexHolder(const std::string& name);

private:
    UniqueFd fd_;
};

}  // namespace vorm::platform
