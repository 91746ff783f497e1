#include "platform/process/RunProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"

extern char** environ;

namespace vorm::platform {

std::optional<std::filesystem::path> findTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string folders;
    if (const char* path = std::getenv("PATH")) folders = path;
    folders += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

int runProgram(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0) return -1;
    if (null.get() <= 2) null.reset(::fcntl(null.get(), F_DUPFD_CLOEXEC, 3));
    if (null.get() < 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    int rc = 0;
    for (int target = 0; target <= 2 && !rc; ++target)
        rc = ::posix_spawn_file_actions_adddup2(&actions, null.get(), target);
    if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    if (!rc) rc = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (!rc) rc = ::posix_spawnattr_setsigmask(&attr, &mask);
    if (!rc) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> parts = argv;
    std::vector<char*> args;
    for (auto& part : parts) args.push_back(part.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (!rc) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorm::platform
