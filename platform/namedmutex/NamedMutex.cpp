/*
 * Implements named mutexes as write locks on files, one per name. A holder creates the file and
 * locks it without waiting, while a query only asks the kernel about a conflict. Both take the
 * path from one function, so they must see the same runtime and temp folder settings to meet.
 */
#include "platform/namedmutex/NamedMutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "platform/env/Environment.h"

namespace vorm::platform {

namespace {

std::filesystem::path mutexFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::filesystem::path(runtime) / "vorm-mutex";
    return tempDirectory() / "vorm-mutex";
}

flock wholeFile(short type) {
    // The zeroed fields matter: start and length 0 cover the whole file, and open file description
    // locks require l_pid to be 0.
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

std::filesystem::path namedMutexFile(const std::string& name) {
    // The explicit length 3 keeps the NUL character in the forbidden set.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return {};
    return mutexFolder() / (name + ".lock");
}

bool namedMutexHeld(const std::string& name) {
    const std::filesystem::path file = namedMutexFile(name);
    if (file.empty()) return false;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) return false;
    // The kernel writes F_UNLCK when the lock could be taken; otherwise it describes a conflicting
    // lock.
    return lock.l_type != F_UNLCK;
}

NamedMutexHolder::NamedMutexHolder(const std::string& name) {
    const std::filesystem::path file = namedMutexFile(name);
    if (file.empty() || !createDirectories(file.parent_path()))
        throw std::runtime_error("No folder for the mutex " + name);
    fd_ = UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.get() < 0) throw std::runtime_error("Cannot open " + file.string() + ": " + std::strerror(errno));
    flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) != 0) throw std::runtime_error("The mutex " + name + " is held");
}

}  // namespace vorm::platform
