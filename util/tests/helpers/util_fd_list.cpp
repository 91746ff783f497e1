// Test child: writes the numbers of its open descriptors, one per line, with their targets.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "platform/process/Process.h"

int main() {
    vorm::platform::ignoreSigpipe();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 3;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
        std::printf("%d %s\n", fd, n > 0 ? target : "?");
    }
    ::closedir(dir);
    return 0;
}
