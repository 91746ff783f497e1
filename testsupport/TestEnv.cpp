#include "testsupport/TestEnv.h"
#include "testsupport/Loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vormtest {

namespace {
std::filesystem::path g_root;
std::atomic<int> g_counter{0};
}  // namespace

void setIsolatedRoot(const std::filesystem::path& root) { g_root = root; }

const std::filesystem::path& isolatedRoot() { return g_root; }

TempDir::TempDir() {
    path_ = g_root / ("t" + std::to_string(++g_counter));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

bool reaped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    return !stat.good();
}

pid_t stoppedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

bool threadBlocked(pid_t tid) {
    const std::string text = procText("/proc/self/task/" + std::to_string(tid) + "/stat");
    // The state follows the command name in parentheses, which may itself hold ')'.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

std::string readToEnd(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::string procText(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text = readToEnd(fd);
    ::close(fd);
    return text;
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string commandOutput(const std::string& command, int& exitCode) {
    exitCode = -1;
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
    return output;
}

int openDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;  // the iterator's own descriptor
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

std::size_t settledThreadCount(std::size_t expected) {
    std::size_t n = threadCount();
    for (int i = 0; i < 400 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = threadCount();
    }
    return n;
}

namespace {

// The claims of the demo scripts (scripts/free-port.sh): a lock on the file named after the port in
// $VORM_PORT_CLAIMS, else /tmp/vorm-port-claims, held open. A claim lasts until the process that
// made it ends. At its exit (a forked child's too) a process removes the files of its own claims,
// then those of the folders it claimed in that no process holds: left by one that was killed or
// ended without exit(). A file is removed only under its lock, so that a claim being made on it
// meanwhile finds it gone and moves on, as a releasing shell's removal makes it.
class PortClaims {
public:
    ~PortClaims() {
        std::lock_guard guard(lock_);
        std::set<std::string> folders;
        for (const Claim& claim : held_) {
            if (claim.owner != ::getpid()) continue;
            if (sameFile(claim.fd, claim.path)) ::unlink(claim.path.c_str());
            ::close(claim.fd);
            folders.insert(claim.folder);
        }
        for (const std::string& folder : folders) removeUnheld(folder);
    }
    // False when another process, or this one, holds the port or its file cannot be opened.
    bool claim(uint16_t port) {
        const char* named = std::getenv("VORM_PORT_CLAIMS");
        const std::string folder = named && *named ? named : "/tmp/vorm-port-claims";
        if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);  // every user's, sticky
        const std::string path = folder + "/" + std::to_string(port);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        // The lock counts only on the file still at the path: a releasing shell removes it first.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, path)) {
            ::close(fd);
            return false;
        }
        std::lock_guard guard(lock_);
        held_.push_back({fd, path, folder, ::getpid()});
        return true;
    }

private:
    struct Claim {
        int fd;
        std::string path;
        std::string folder;
        pid_t owner;
    };

    static bool sameFile(int fd, const std::string& path) {
        struct stat opened {
        }, named{};
        return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
               opened.st_ino == named.st_ino;
    }

    // Removes the claim files of folder that no process holds (those of other users where the
    // sticky folder allows it).
    static void removeUnheld(const std::string& folder) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat file {};
            if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                sameFile(fd, it->path()))
                ::unlink(it->path().c_str());
            ::close(fd);
        }
    }

    std::mutex lock_;
    std::vector<Claim> held_;
};

}  // namespace

uint16_t freeLoopbackPort() {
    static PortClaims claims;
    constexpr unsigned Floor = 10000;  // clear of the ports of well-known services
    unsigned low = 32768, high = 60999;
    std::istringstream range(procText("/proc/sys/net/ipv4/ip_local_port_range"));
    range >> low >> high;
    const unsigned below = low > Floor ? low - Floor : 0;
    const unsigned above = high < 65535 ? 65535 - high : 0;
    if (below + above == 0) return 0;
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> pick(0, below + above - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned n = pick(random);
        const auto port = static_cast<uint16_t>(n < below ? Floor + n : high + 1 + (n - below));
        // Without SO_REUSEADDR the bind fails while any socket has the port: a listener, a
        // connection's end, one in TIME-WAIT.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopbackAddress(port);
        const bool free =
            probe >= 0 && ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (free && claims.claim(port)) return port;
    }
    return 0;
}

}  // namespace vormtest
