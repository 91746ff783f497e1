/*
 * Moves the calling process into a network namespace of its own and sets up the loopback there by
 * running the ip program. Entering must come first: child processes inherit the namespace, so ip
 * then changes the private loopback and not the machine's. Failures come back as text or as false.
 */
#include "VormRemoteRuntime/tests/NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vormtest {

namespace {

// The kernel takes an id map in a single write, so a short write counts as failure and is not
// continued.
bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return done;
}

// Enters a network namespace, inside a user namespace of our own when the first is refused.
std::string enterNamespace() {
    if (::unshare(CLONE_NEWNET) == 0) return "";
    // Kept because the second unshare overwrites errno, and the message reports both reasons.
    const int direct = errno;
    // Read before the user namespace is entered: inside it, the ids show as unmapped until the
    // maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("unshare: ") + std::strerror(direct) + ", with a user namespace: " + std::strerror(errno);
    }
    // User 1000 gives "0 1000 1": it becomes root inside, for that one id. An unprivileged process
    // must deny setgroups before it may write gid_map.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("user namespace maps refused: ") + std::strerror(errno);
    }
    return "";
}

std::string ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    // A bare name leaves the search to posix_spawnp, which goes through PATH.
    return "ip";
}

}  // namespace

std::string enterPrivateNetwork() {
    const std::string refusal = enterNamespace();
    if (!refusal.empty()) return refusal;
    // The link must be up before a route over it can be added.
    if (!runIp({"link", "set", "lo", "up", "multicast", "on"}) ||
        !runIp({"route", "add", "224.0.0.0/4", "dev", "lo"})) {
        return "ip could not set up the loopback (is iproute2 installed?)";
    }
    return "";
}

bool runIp(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{ipProgram()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not grow or change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An ip ended by a signal counts as failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool addLoopbackAddress(const std::string& address) { return runIp({"addr", "add", address + "/8", "dev", "lo"}); }

}  // namespace vormtest
