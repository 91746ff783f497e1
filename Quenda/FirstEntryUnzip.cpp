#include "Quenda/FirstEntryUnzip.h"

#include <errno.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Quenda/ErrorOutput.h"
#include "Quenda/FileIo.h"
#include "Quenda/MemoryFileFunctions.h"
#include "Quenda/QuendaMessages.h"
#include "Quenda/SourceFileFunctions.h"
#include "platform/fd/UniqueFd.h"

namespace quenda {
namespace {

using vorm::platform::UniqueFd;

constexpr int Failure = 46;
constexpr int ArchiveFailed = 1;
constexpr int TargetFailed = -1;
constexpr unsigned ChunkSize = 1 << 20;

struct ArchiveCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

int unzipFailure(int code) {
    writeError(messages::UnzipFailed + std::to_string(code));
    return Failure;
}

// The most bytes an entry of that packed size may unpack to.
uint64_t inflationBound(uint64_t packed) {
    return packed > (UINT64_MAX - InflationFloorBytes) / MaxInflationRatio ? UINT64_MAX
                                                                             : InflationFloorBytes + packed * MaxInflationRatio;
}

// Opens the first entry of an archive of archiveSize bytes for reading; its uncompressed size, or
// nullopt when the archive has no entry, the entry is a folder or enciphered, declares more packed
// bytes than the archive holds or more bytes than its bound, or minizip cannot read it. The bound
// follows the packed size as far as the archive really holds it, so a lying size field never
// opens a larger bound than the honest one.
std::optional<uint64_t> openFirstFileEntry(unzFile zip, uint64_t archiveSize) {
    unz_file_info64 info{};
    if (unzGoToFirstFile(zip) != UNZ_OK) return std::nullopt;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, nullptr, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
    if (info.flag & 1) return std::nullopt;
    const uint64_t packed = std::min<uint64_t>(info.compressed_size, archiveSize);
    if (info.uncompressed_size > inflationBound(packed)) {
        writeError(messages::UnzipFailed + std::string("entry unpacks beyond its bound: ") +
                   std::to_string(info.uncompressed_size) + " bytes from " + std::to_string(packed) + "\n");
        return std::nullopt;
    }
    if (info.compressed_size > archiveSize) return std::nullopt;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return std::nullopt;
    return info.uncompressed_size;
}

// Closes the entry opened by openFirstFileEntry; false on a CRC mismatch or another error.
bool closeEntry(unzFile zip) { return unzCloseCurrentFile(zip) == UNZ_OK; }

// Copies the opened entry into fd, counting its bytes as they inflate: one beyond expected (the
// size that openFirstFileEntry checked against the bound) stops it. 0, or the inner code of the
// failure.
int copyEntry(unzFile zip, uint64_t expected, int fd) {
    std::vector<uint8_t> chunk(ChunkSize);
    uint64_t total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, chunk.data(), ChunkSize);
        if (n < 0) return ArchiveFailed;
        if (n == 0) break;
        total += static_cast<unsigned>(n);
        if (total > expected) return ArchiveFailed;
        if (!writeFull(fd, chunk.data(), static_cast<size_t>(n))) return TargetFailed;
    }
    return total == expected ? 0 : ArchiveFailed;
}

// The first entry of the opened archive of archiveSize bytes into a new buffer, as
// unzipFirstEntryToBuffer.
int unzipToBuffer(Archive zip, uint64_t archiveSize, uint8_t** out, int* outLength, uint64_t maxOut) {
    if (!zip) return unzipFailure(ArchiveFailed);
    const auto size = openFirstFileEntry(zip.get(), archiveSize);
    if (!size) return unzipFailure(ArchiveFailed);
    if (*size > static_cast<uint64_t>(INT_MAX) || *size > maxOut) {
        unzCloseCurrentFile(zip.get());
        return unzipFailure(ArchiveFailed);
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[*size ? *size : 1]);
    if (!buffer) {
        unzCloseCurrentFile(zip.get());
        return unzipFailure(ArchiveFailed);
    }
    uint64_t total = 0;
    bool ok = true;
    while (ok && total < *size) {
        const uint64_t left = *size - total;
        const unsigned want = left < ChunkSize ? static_cast<unsigned>(left) : ChunkSize;
        const int n = unzReadCurrentFile(zip.get(), buffer.get() + total, want);
        if (n <= 0)
            ok = false;
        else
            total += static_cast<unsigned>(n);
    }
    if (!closeEntry(zip.get())) ok = false;
    if (!ok) return unzipFailure(ArchiveFailed);
    *out = buffer.release();
    *outLength = static_cast<int>(*size);
    return 0;
}

}  // namespace

int unzipFirstEntryToFile(const char* archivePath, const char* targetPath) {
    try {
        zlib_filefunc64_def files;
        fill_fopen64_filefunc(&files);
        struct stat archive {};
        if (!archivePath || ::stat(archivePath, &archive) != 0 || !S_ISREG(archive.st_mode))
            return unzipFailure(ArchiveFailed);
        Archive zip(unzOpen2_64(archivePath, &files));
        if (!zip) return unzipFailure(ArchiveFailed);
        const auto size = openFirstFileEntry(zip.get(), static_cast<uint64_t>(archive.st_size));
        if (!size) return unzipFailure(ArchiveFailed);

        UniqueFd target(targetPath ? ::open(targetPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)
                                   : -1);
        if (target.get() < 0) {
            unzCloseCurrentFile(zip.get());
            return unzipFailure(TargetFailed);
        }
        int code = copyEntry(zip.get(), *size, target.get());
        if (!closeEntry(zip.get()) && code == 0) code = ArchiveFailed;
        struct stat st {};
        int chmodError = 0;
        if (code == 0 &&
            (::fstat(target.get(), &st) != 0 || ::fchmod(target.get(), (st.st_mode & 07777) | S_IWUSR) != 0))
            chmodError = errno;
        if (::close(target.release()) != 0 && code == 0 && chmodError == 0) code = TargetFailed;
        if (code != 0 || chmodError != 0) {
            ::unlink(targetPath);
            if (code != 0) return unzipFailure(code);
            writeError(messages::TargetNotWritable + std::to_string(chmodError));
            return Failure;
        }
        return 0;
    } catch (const std::exception&) {
        return unzipFailure(ArchiveFailed);
    }
}

int unzipFirstEntryToBuffer(uint8_t* data, size_t length, uint8_t** out, int* outLength, uint64_t maxOut) {
    if (!data || length == 0 || !out || !outLength) return Failure;
    MemoryArchive memory{length};
    zlib_filefunc64_def files = memoryFileFunctions(memory);
    return unzipToBuffer(Archive(unzOpen2_64(data, &files)), length, out, outLength, maxOut);
}

int unzipFirstEntryFromSource(const K8StoredSource& source, ModuleCryptage& module, uint8_t** out, int* outLength,
                              uint64_t maxOut) {
    if (!source.read || source.size == 0 || !out || !outLength) return Failure;
    SourceArchive archive{module};
    zlib_filefunc64_def files = sourceFileFunctions(archive);
    return unzipToBuffer(Archive(unzOpen2_64(&source, &files)), source.size, out, outLength, maxOut);
}

}  // namespace quenda
