#include "RuntimeLibrary/tools/WholeFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fd/UniqueFd.h"

namespace vormtools {
namespace {

constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's name while it exists, for the signal handler.
std::vector<char> temporaryName;
volatile std::sig_atomic_t temporaryMade = 0;

void removeTemporaryAndEnd(int signal) {
    if (temporaryMade) ::unlink(temporaryName.data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Holds the signals back while the file comes or goes and the flag follows: one that comes
// meanwhile is handled once both agree.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : CleanedSignals) sigaddset(&held, s);
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// Removes the temporary file when the process is ended by a signal meanwhile, and on every way
// out of the scope that has not renamed it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& beside) {
        const std::filesystem::path name =
            beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX");
        const std::string text = name.string();
        temporaryName.assign(text.begin(), text.end());
        temporaryName.push_back('\0');
        for (const int s : CleanedSignals) std::signal(s, removeTemporaryAndEnd);
        const SignalsHeld held;
        fd_.reset(::mkostemp(temporaryName.data(), O_CLOEXEC));
        if (fd_.get() >= 0) temporaryMade = 1;
    }
    ~TemporaryFile() {
        {
            const SignalsHeld held;
            if (temporaryMade) ::unlink(temporaryName.data());
            temporaryMade = 0;
        }
        for (const int s : CleanedSignals) std::signal(s, SIG_DFL);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    // Renames it over target: 0, or the error number.
    int renameTo(const std::string& target) {
        const SignalsHeld held;
        if (::rename(temporaryName.data(), target.c_str()) != 0) return errno;
        temporaryMade = 0;
        return 0;
    }
    // Closes it: 0, or the error number.
    int close() {
        const int fd = fd_.release();
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    vorm::platform::UniqueFd fd_;
};

// The mode of the file at path, or 0666 less the umask when there is none.
mode_t modeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes all bytes: 0, or the error number.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

void writeWholeFile(const std::string& path, const std::string& bytes) {
    const auto fail = [&path](int error) {
        return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    };
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a folder: nothing to set aside, the bytes go to it as they are.
        const vorm::platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0) throw fail(errno);
        if (const int error = writeAll(fd.get(), bytes)) throw fail(error);
        return;
    }
    // A link is followed: the file it names is replaced, beside itself.
    const std::filesystem::path target = exists ? std::filesystem::canonical(path) : std::filesystem::path(path);
    TemporaryFile temporary(target);
    if (temporary.fd() < 0) throw fail(errno);
    if (::fchmod(temporary.fd(), modeFor(target.string())) != 0) throw fail(errno);
    if (const int error = writeAll(temporary.fd(), bytes)) throw fail(error);
    if (::fsync(temporary.fd()) != 0) throw fail(errno);
    if (const int error = temporary.close()) throw fail(error);
    if (const int error = temporary.renameTo(target.string())) throw fail(error);
    // The rename itself is synced where the folder can be opened.
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    const vorm::platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace vormtools
