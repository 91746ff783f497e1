#include "RuntimeLibrary/tools/WholeFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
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
        const std::filesystem::path name = beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX");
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
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

constexpr std::size_t BufferSize = 256 * 1024;

}  // namespace

// Where the bytes go: the temporary file beside the target, or an existing device or pipe.
class WholeFileStream::Target {
public:
    explicit Target(const std::string& path) : path_(path) {
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            // A device, a pipe or a folder: nothing to set aside, the bytes go to it as they are.
            direct_.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            if (direct_.get() < 0) fail(errno);
            return;
        }
        // A link is followed: the file it names is replaced, beside itself.
        target_ = exists ? std::filesystem::canonical(path) : std::filesystem::path(path);
        temporary_ = std::make_unique<TemporaryFile>(target_);
        if (temporary_->fd() < 0) fail(errno);
        if (::fchmod(temporary_->fd(), modeFor(target_.string())) != 0) fail(errno);
    }

    void write(const char* data, std::size_t size) {
        if (done_) throw std::runtime_error("cannot write " + path_ + ": the file is closed");
        if (const int error = writeAll(fd(), data, size)) fail(error);
    }

    void commit() {
        if (done_) return;
        done_ = true;
        if (!temporary_) return;
        if (::fsync(temporary_->fd()) != 0) fail(errno);
        if (const int error = temporary_->close()) fail(error);
        if (const int error = temporary_->renameTo(target_.string())) fail(error);
        temporary_.reset();
        // The rename itself is synced where the folder can be opened.
        const std::string folder = target_.parent_path().empty() ? "." : target_.parent_path().string();
        const vorm::platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) ::fsync(dir.get());
    }

    // Nothing more is written; the temporary file goes.
    void abort() noexcept {
        done_ = true;
        temporary_.reset();
    }

private:
    int fd() const { return temporary_ ? temporary_->fd() : direct_.get(); }
    [[noreturn]] void fail(int error) {
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
    }

    const std::string path_;
    std::filesystem::path target_;
    std::unique_ptr<TemporaryFile> temporary_;
    vorm::platform::UniqueFd direct_;
    bool done_ = false;
};

// Gathers small writes; a large one goes straight through.
class WholeFileStream::Buffer : public std::streambuf {
public:
    explicit Buffer(Target& target) : target_(target), bytes_(BufferSize) {
        setp(bytes_.data(), bytes_.data() + bytes_.size());
    }

    void flushBytes() {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        setp(bytes_.data(), bytes_.data() + bytes_.size());
        target_.write(bytes_.data(), n);
    }
    void drop() { setp(bytes_.data(), bytes_.data() + bytes_.size()); }

protected:
    int_type overflow(int_type c) override {
        flushBytes();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n < epptr() - pptr()) return std::streambuf::xsputn(s, n);
        flushBytes();
        target_.write(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        flushBytes();
        return 0;
    }

private:
    Target& target_;
    std::vector<char> bytes_;
};

WholeFileStream::WholeFileStream(const std::string& path)
    : target_(std::make_unique<Target>(path)), buffer_(std::make_unique<Buffer>(*target_)) {
    rdbuf(buffer_.get());
    exceptions(std::ios::badbit);
}

WholeFileStream::~WholeFileStream() { abort(); }

void WholeFileStream::close() {
    try {
        buffer_->flushBytes();
        target_->commit();
    } catch (...) {
        abort();
        throw;
    }
}

void WholeFileStream::abort() noexcept {
    buffer_->drop();
    target_->abort();
}

}  // namespace vormtools
