/*
 * Walks the tree depth first with an explicit stack of open directories and deletes through their
 * descriptors, not through full paths. A file or link goes as soon as it is read; a folder goes
 * once its own level has been read to the end and popped. Failures are collected and the walk goes
 * on, so one stubborn entry does not keep its neighbours.
 */
#include "platform/usbstorage/FolderEraser.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorm::platform {

namespace {

struct Level {
    DIR* dir;
    std::string path;
    std::string name;  // name in the parent level; empty for the root
};

// On success the DIR owns the descriptor and closedir closes both; only when fdopendir fails is it
// closed here.
DIR* openLevel(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) ::close(fd);
    return dir;
}

bool eraseFrom(int from, const char* name, const std::string& root, std::vector<std::string>& failures) {
    DIR* rootDir = openLevel(from, name);
    struct stat rootStat {};
    if (!rootDir || ::fstat(::dirfd(rootDir), &rootStat) != 0) {
        if (rootDir) ::closedir(rootDir);
        failures.push_back(root);
        return false;
    }
    bool complete = true;
    auto fail = [&](const std::string& path) {
        failures.push_back(path);
        complete = false;
    };
    std::vector<Level> levels{{rootDir, root, ""}};
    while (!levels.empty()) {
        Level& level = levels.back();
        errno = 0;
        const dirent* entry = ::readdir(level.dir);
        if (!entry) {
            if (errno != 0) fail(level.path);
            // Copied because pop_back destroys the element, while its name and path are still
            // needed to remove the folder from its parent.
            const Level done = level;
            ::closedir(done.dir);
            levels.pop_back();
            if (!levels.empty() && ::unlinkat(::dirfd(levels.back().dir), done.name.c_str(), AT_REMOVEDIR) != 0)
                fail(done.path);
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = level.path + "/" + name;
        const int fd = ::dirfd(level.dir);
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(fd, name.c_str(), 0) != 0) fail(path);
            continue;
        }
        // levels.size() is the depth of the folder about to be opened: 1 for a child of root, so
        // 255 is entered and 256 refused.
        if (st.st_dev != rootStat.st_dev || levels.size() > MaxEraseDepth) {
            fail(path);
            continue;
        }
        DIR* child = openLevel(fd, name.c_str());
        if (!child) {
            fail(path);
            continue;
        }
        levels.push_back({child, path, name});
    }
    return complete;
}

}  // namespace

bool eraseFolderContent(const std::string& root, std::vector<std::string>& failures) {
    return eraseFrom(AT_FDCWD, root.c_str(), root, failures);
}

bool eraseFolderContent(int rootFd, const std::string& root, std::vector<std::string>& failures) {
    // Opening "." gives a descriptor of its own, so the walk's closedir leaves the caller's rootFd
    // open.
    return eraseFrom(rootFd, ".", root, failures);
}

}  // namespace vorm::platform
