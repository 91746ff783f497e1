/*
 * The constructor opens an input and fixes its length, and copyTo() later streams exactly that
 * many bytes. A regular file with a known size is read in place; for the rest setAside() drains
 * the input into a temporary file, whose descriptor then replaces fd_.
 */
#include "RuntimeLibrary/tools/DdpInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "outside/VormFileStore/TemporaryFile.h"

namespace vormtools {
namespace {

constexpr std::size_t SetAsideStep = 1 << 20;

// read or pread with EINTR retried: the count, or -1 with errno.
ssize_t readSome(int fd, char* to, std::size_t size, off_t at = -1) {
    for (;;) {
        // A negative at reads on from the current position, as a pipe cannot be read at an offset;
        // pread leaves that position alone.
        const ssize_t n = at < 0 ? ::read(fd, to, size) : ::pread(fd, to, size, at);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

DdpInput::DdpInput(const std::filesystem::path& file) : file_(file) {
    fd_ = std::make_shared<Vorm::Fs::FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_->get() < 0) fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_->get(), &st) != 0) fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        std::vector<char> buffer(SetAsideStep);
        setAside(buffer);
        return;
    }
    // The entry's length field has 32 bits: 4294967295 bytes still fit, while one more would turn
    // into 0 in the cast below.
    if (static_cast<std::uintmax_t>(st.st_size) > UINT32_MAX)
        throw std::runtime_error(file.string() + " is larger than an entry can be");
    length_ = static_cast<std::uint32_t>(st.st_size);
    ::posix_fadvise(fd_->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void DdpInput::setAside(std::vector<char>& buffer) {
    Vorm::Fs::FileDescriptorPtr aside;
    std::uint64_t length = 0;
    for (;;) {
        const ssize_t n = readSome(fd_->get(), buffer.data(), buffer.size());
        if (n < 0) fail(std::strerror(errno));
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
        // Tested for each block before it is written, so an endless input is given up near 4 GiB
        // instead of filling the disk.
        if (length > UINT32_MAX) throw std::runtime_error(file_.string() + " is larger than an entry can be");
        try {
            // Created at the first byte only, so an empty input leaves fd_ null and copyTo()
            // writes nothing.
            if (!aside) aside = Vorm::Fs::TemporaryFile().descriptor();
        } catch (const std::exception& e) {
            fail(e.what());
        }
        for (const char* from = buffer.data(); from < buffer.data() + n;) {
            const ssize_t written = ::write(aside->get(), from, static_cast<std::size_t>(buffer.data() + n - from));
            if (written < 0 && errno == EINTR) continue;
            // A write that returns 0 sets no errno, so EIO is reported for it.
            if (written <= 0) fail(std::string("cannot set it aside: ") + std::strerror(written < 0 ? errno : EIO));
            from += written;
        }
    }
    // From here on the file set aside is read; none when the input was empty.
    length_ = static_cast<std::uint32_t>(length);
    fd_ = std::move(aside);
}

void DdpInput::copyTo(std::ostream& out, std::vector<char>& buffer) const {
    if (!fd_) return;
    off_t at = 0;
    for (std::uint32_t left = length_; left > 0;) {
        // Reading at offsets from 0 needs no rewind after setAside() and lets the copy be
        // repeated. The buffer must not be empty, or the 0 returned would pass for a shortened
        // file.
        const ssize_t n = readSome(fd_->get(), buffer.data(), std::min<std::size_t>(left, buffer.size()), at);
        if (n < 0) fail(std::strerror(errno));
        if (n == 0) fail("it became shorter while it was read");
        out.write(buffer.data(), n);
        at += n;
        left -= static_cast<std::uint32_t>(n);
    }
    // Probes one byte past the measured length, since growth would otherwise go unnoticed and the
    // entry would hold only part of the file.
    char more;
    const ssize_t n = readSome(fd_->get(), &more, 1, at);
    if (n < 0) fail(std::strerror(errno));
    if (n > 0) fail("it became longer while it was read");
}

void DdpInput::fail(const std::string& why) const {
    throw std::runtime_error("cannot read " + file_.string() + ": " + why);
}

}  // namespace vormtools
