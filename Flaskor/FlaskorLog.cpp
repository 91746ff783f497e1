/*
 * Writes the log's texts straight to a file descriptor once validUtf8 has gone over them. Numbers,
 * flags and strings all end up in the string_view operator, the one place that writes. A failed
 * write is not reported to the caller. There is no lock here: FlaskorLibrary logs while holding
 * its own.
 */
#include "Flaskor/FlaskorLog.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/env/Environment.h"

namespace flaskor {

namespace {

// Length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as none.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    // The length is at least 2 here, so the second byte exists. The ranges below refuse overlong
    // forms, surrogates and values above U+10FFFF: E0 80 80, for instance, is overlong.
    const unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            // One byte is replaced and the scan resumes at the next, so C3 28 becomes "?(". The
            // result is never longer than the input.
            out += '?';
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path logFolder() { return vorm::platform::tempDirectory() / "Harlund" / "VORM"; }

void FlaskorLog::openIfClosed() {
    if (isOpen()) return;
    const std::filesystem::path folder = logFolder();
    if (!vorm::platform::createDirectories(folder)) return;
    fd_.reset(::open((folder / LogFileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void FlaskorLog::close() { fd_.reset(); }

FlaskorLog& FlaskorLog::operator<<(std::string_view text) {
    if (!isOpen()) return *this;
    const std::string clean = validUtf8(text);
    std::size_t written = 0;
    while (written < clean.size()) {
        const ssize_t n = ::write(fd_.get(), clean.data() + written, clean.size() - written);
        // An interrupted write is tried again and a partial one continued; another error drops the
        // rest of this text.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return *this;
}

// The temporary string lives until the whole expression has ended, so the view stays valid during
// the write.
FlaskorLog& FlaskorLog::operator<<(long long number) { return *this << std::string_view(std::to_string(number)); }

}  // namespace flaskor
