/*
 * Makes temporary files that have no name on disk and the streams that write and read them.
 * TemporaryFile holds the descriptor; an output stream creates a file and fills it through its
 * buffer, and input streams share the same file by shared pointer. Data written is sure to be
 * visible to a reader only once close() has flushed the buffer.
 */
#include "outside/VormFileStore/TemporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/env/Environment.h"

namespace Vorm::Fs {

std::filesystem::path TemporaryFile::folder() {
    return vorm::platform::tempDirectory() / ("VormFileStore-" + std::to_string(getuid()));
}

TemporaryFile::TemporaryFile() {
    const auto dir = folder();
    if (!vorm::platform::createDirectories(dir))
        throw std::runtime_error("Cannot make the private temporary folder " + dir.string());
    // mkostemp replaces the X's in this string, so unlink below gets the name really used.
    std::string name = (dir / "tmpXXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create a temporary file in " + dir.string());
    // Owned before unlink is tried, so the descriptor is closed if that throws.
    fd_ = std::make_shared<FileDescriptor>(fd);
    if (unlink(name.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot unlink the temporary file " + name);
}

TemporaryOutputStream::TemporaryOutputStream() : file_(std::make_shared<TemporaryFile>()), buf_(file_->descriptor()) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

TemporaryOutputStream::~TemporaryOutputStream() {
    if (done_) return;
    try {
        buf_.flushBuffer();
    } catch (...) {
        // A reader of the file sees what reached it; close() is where failures are reported.
    }
}

void TemporaryOutputStream::close() {
    if (done_) {
        if (bad()) throw std::runtime_error("The temporary output stream failed earlier");
        return;
    }
    // Set before the flush, so the destructor does not repeat one that failed.
    done_ = true;
    if (bad()) throw std::runtime_error("The temporary output stream failed earlier");
    try {
        buf_.flushBuffer();
    } catch (...) {
        setstate(std::ios::failbit);
        throw;
    }
}

void TemporaryOutputStream::abort() noexcept {
    done_ = true;
    try {
        // Throws because badbit is in the exception mask; the bit stays set, so a later close()
        // reports the failure.
        setstate(std::ios::badbit);
    } catch (...) {
    }
}

TemporaryInputStream::TemporaryInputStream(TemporaryFilePtr file) : TemporaryInputStream(std::move(file), 0, -1) {}

TemporaryInputStream::TemporaryInputStream(TemporaryFilePtr file, off_t offset, off_t length)
    : std::istream(nullptr), file_(std::move(file)), buf_(file_->descriptor(), offset, length) {
    // Clears the badbit that the null buffer set; exceptions() would throw if it came first.
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
}

TemporaryInputStream::Rest TemporaryInputStream::takeRest() {
    // The position is read before the seek to the end moves it. A slice starting at 100 with
    // length 80, read up to 30, gives offset 130 and length 50.
    const off_t current = static_cast<off_t>(buf_.pubseekoff(0, std::ios::cur, std::ios::in));
    const off_t end = static_cast<off_t>(buf_.pubseekoff(0, std::ios::end, std::ios::in));
    return {file_, buf_.start() + current, end - current};
}

}  // namespace Vorm::Fs
