/*
 * Makes the archives and data that the stream tests feed in, and reads streams back for
 * comparison. Both archive makers let minizip write to a file in a temporary directory, close the
 * archive, and return the file's bytes, so nothing stays on disk for the caller. One deflates each
 * member's data normally, while the other assembles a huge member from a single precompressed
 * chunk. Failures in the archive makers surface as std::runtime_error, so a broken fixture is not
 * mistaken for a test result.
 */
#include "outside/VormFileStore/tests/StreamTestUtil.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

#include "testsupport/TestEnv.h"

namespace fstest {

std::string makeZip(const std::vector<ZipMember>& members) {
    vormtest::TempDir dir;
    const std::string path = (dir.path() / "fixture.zip").string();
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("zipOpen64 failed");
    for (const auto& m : members) {
        zip_fileinfo info{};
        // A stored member's bytes appear verbatim in the archive, so a test can find them there
        // and damage them.
        const int method = m.stored ? 0 : Z_DEFLATED;
        // The chain stops at the first failing step. Empty members and directories skip the write,
        // and the cast limits one member's data to what an unsigned can count.
        if (zipOpenNewFileInZip64(zf, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            (!m.data.empty() &&
             zipWriteInFileInZip(zf, m.data.data(), static_cast<unsigned>(m.data.size())) != ZIP_OK) ||
            zipCloseFileInZip(zf) != ZIP_OK)
            throw std::runtime_error("cannot add " + m.name);
    }
    // Closing writes the central directory, so the file is a complete archive only after this and
    // must not be read earlier.
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
    return vormtest::readFile(path);
}

std::string zerosZip(const std::string& name, unsigned mebibytes, uint64_t announcedBytes) {
    // One MiB of zeros deflated and fully flushed: a byte-aligned chunk that needs no history, so
    // the member's data is that chunk repeated, then an empty last block.
    const std::string mebibyte(1 << 20, '\0');
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and trailer, which is the
    // form a ZIP member holds.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string chunk(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mebibyte.data()));
    z.avail_in = static_cast<uInt>(mebibyte.size());
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate failed");
    chunk.resize(chunk.size() - z.avail_out);
    std::string last(16, '\0');
    z.next_out = reinterpret_cast<Bytef*>(last.data());
    z.avail_out = static_cast<uInt>(last.size());
    // All input is already consumed, so this emits only the closing block. Without it the repeated
    // chunks would never form a finished deflate stream.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    last.resize(last.size() - z.avail_out);
    deflateEnd(&z);

    uLong crc = crc32(0L, Z_NULL, 0);
    const uLong chunkCrc =
        crc32(0L, reinterpret_cast<const Bytef*>(mebibyte.data()), static_cast<uInt>(mebibyte.size()));
    // Combining the checksum of one MiB with itself gives the CRC of the whole content without
    // running over all of it.
    for (unsigned i = 0; i < mebibytes; ++i) crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(mebibyte.size()));
    // Widening before the shift keeps sizes of 4096 MiB and more from overflowing 32 bits.
    const uint64_t size = announcedBytes != 0 ? announcedBytes : uint64_t{mebibytes} << 20;

    vormtest::TempDir dir;
    const std::string path = (dir.path() / "zeros.zip").string();
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("zipOpen64 failed");
    zip_fileinfo info{};
    // 0xffffffff is itself the marker for a size held in the ZIP64 field, so that value already
    // needs ZIP64.
    const int zip64 = size >= 0xffffffffu ? 1 : 0;
    // The 1 after the level means raw: minizip writes the bytes as given, and the size and CRC
    // must be supplied when the member is closed.
    bool ok = zipOpenNewFileInZip2_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_BEST_COMPRESSION, 1, zip64) == ZIP_OK;
    for (unsigned i = 0; ok && i < mebibytes; ++i)
        ok = zipWriteInFileInZip(zf, chunk.data(), static_cast<unsigned>(chunk.size())) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zf, last.data(), static_cast<unsigned>(last.size())) == ZIP_OK &&
         zipCloseFileInZipRaw64(zf, size, crc) == ZIP_OK;
    // zipClose stands first in the condition so that the archive is closed even when an earlier
    // step failed.
    if (zipClose(zf, nullptr) != ZIP_OK || !ok) throw std::runtime_error("cannot make " + name);
    return vormtest::readFile(path);
}

std::string sample(size_t n, unsigned seed, bool text) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    static const char words[] = "the quick brown fox jumps over the lazy dog ";
    // The index wanders at most two places from i within the 44 characters, which leaves text that
    // repeats and compresses well. The - 1 leaves out the terminating NUL.
    for (size_t i = 0; i < n; ++i) s[i] = text ? words[(i + rng() % 3) % (sizeof words - 1)] : static_cast<char>(rng());
    return s;
}

std::string readAll(std::istream& in) {
    std::string out;
    char buf[4096];
    while (true) {
        in.read(buf, sizeof buf);
        out.append(buf, static_cast<size_t>(in.gcount()));
        // A short read marks the end, and its bytes have already been appended. Content of exactly
        // 4096 bytes takes a second read that yields 0.
        if (in.gcount() < static_cast<std::streamsize>(sizeof buf)) break;
    }
    if (in.bad()) throw std::runtime_error("stream went bad without an exception");
    return out;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; a shell that did not exit normally
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fstest
