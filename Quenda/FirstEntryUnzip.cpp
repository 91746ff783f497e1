#include "Quenda/FirstEntryUnzip.h"

#include <errno.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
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

// Opens the first entry of an archive of archiveSize bytes for reading; its uncompressed size, or
// nullopt when the archive has no entry, the entry is a folder or enciphered, declares more packed
// bytes than the archive holds, or minizip cannot read it.
std::optional<uint64_t> openFirstFileEntry(unzFile zip, uint64_t archiveSize) {
    unz_file_info64 info{};
    if (unzGoToFirstFile(zip) != UNZ_OK) return std::nullopt;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, nullptr, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
    if (info.flag & 1) return std::nullopt;
    if (info.compressed_size > archiveSize) return std::nullopt;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return std::nullopt;
    return info.uncompressed_size;
}

// Closes the entry opened by openFirstFileEntry; false on a CRC mismatch or another error.
bool closeEntry(unzFile zip) { return unzCloseCurrentFile(zip) == UNZ_OK; }

// What copyEntry did: 0 or the inner code of the failure; the bytes written, and the error of a
// failed write.
struct Copied {
    int code = 0;
    uint64_t written = 0;
    int writeError = 0;
};

// Copies the opened entry into fd, counting its bytes as they inflate: one beyond expected (the
// size the archive declares) stops it.
Copied copyEntry(unzFile zip, uint64_t expected, int fd) {
    std::vector<uint8_t> chunk(ChunkSize);
    Copied copied;
    for (;;) {
        const int n = unzReadCurrentFile(zip, chunk.data(), ChunkSize);
        if (n == 0) break;
        if (n < 0 || copied.written + static_cast<unsigned>(n) > expected) {
            copied.code = ArchiveFailed;
            return copied;
        }
        if (!writeFull(fd, chunk.data(), static_cast<size_t>(n))) {
            copied.code = TargetFailed;
            copied.writeError = errno;
            const off_t at = ::lseek(fd, 0, SEEK_CUR);  // a chunk may have been written in part
            if (at > 0) copied.written = static_cast<uint64_t>(at);
            return copied;
        }
        copied.written += static_cast<unsigned>(n);
    }
    if (copied.written != expected) copied.code = ArchiveFailed;
    return copied;
}

// The target opened for writing and locked against other calls writing it, once the lock is held
// on the file still at targetPath (a call before this one that failed has removed it, and one may
// have made another there); -1 when it cannot be opened. Without locks on its file system the
// target is written unlocked.
UniqueFd lockTarget(const char* targetPath) {
    for (;;) {
        UniqueFd target(::open(targetPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (target.get() < 0) return target;
        int locked;
        while ((locked = ::flock(target.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        struct stat named {};
        if (locked != 0 || (::fstat(target.get(), &held) == 0 && ::lstat(targetPath, &named) == 0 &&
                            held.st_dev == named.st_dev && held.st_ino == named.st_ino))
            return target;
    }
}

// The archive held in fd, read through the source file functions without deciphering.
int64_t readArchiveFd(void* context, uint64_t offset, uint8_t* buffer, uint64_t length) {
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The first entry of the opened archive of archiveSize bytes into a new buffer, as
// unzipFirstEntryToBuffer.
int unzipToBuffer(Archive zip, uint64_t archiveSize, uint8_t** out, int* outLength, uint64_t maxOut) {
    if (!zip) return unzipFailure(ArchiveFailed);
    const auto size = openFirstFileEntry(zip.get(), archiveSize);
    if (!size) return unzipFailure(ArchiveFailed);
    const uint64_t bound = std::min<uint64_t>(INT_MAX, maxOut);
    if (*size > bound) {
        unzCloseCurrentFile(zip.get());
        writeError(messages::UnzipFailed + std::string("entry larger than the memory it may take: ") +
                   std::to_string(*size) + " bytes, at most " + std::to_string(bound) + "\n");
        return unzipFailure(ArchiveFailed);
    }
    // Left uninitialised: its pages are taken as the bytes arrive.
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

int unzipFirstEntryToFile(int archiveFd, const char* targetPath) {
    try {
        struct stat archive {};
        if (archiveFd < 0 || ::fstat(archiveFd, &archive) != 0 || !S_ISREG(archive.st_mode) || archive.st_size == 0)
            return unzipFailure(ArchiveFailed);
        const K8StoredSource source{static_cast<uint64_t>(archive.st_size), &archiveFd, readArchiveFd};
        SourceArchive plain{nullptr};
        zlib_filefunc64_def files = sourceFileFunctions(plain);
        Archive zip(unzOpen2_64(&source, &files));
        if (!zip) return unzipFailure(ArchiveFailed);
        const auto size = openFirstFileEntry(zip.get(), source.size);
        if (!size) return unzipFailure(ArchiveFailed);

        UniqueFd target(targetPath ? lockTarget(targetPath) : UniqueFd());
        if (target.get() < 0) {
            unzCloseCurrentFile(zip.get());
            return unzipFailure(TargetFailed);
        }
        struct stat st {};
        Copied copied;
        if (::fstat(target.get(), &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(target.get(), 0) != 0))
            copied.code = TargetFailed;
        else
            copied = copyEntry(zip.get(), *size, target.get());
        int code = copied.code;
        if (!closeEntry(zip.get()) && code == 0) code = ArchiveFailed;
        int chmodError = 0;
        if (code == 0 &&
            (::fstat(target.get(), &st) != 0 || ::fchmod(target.get(), (st.st_mode & 07777) | S_IWUSR) != 0))
            chmodError = errno;
        if (code == 0 && chmodError == 0 && ::close(target.release()) != 0) code = TargetFailed;
        if (code == 0 && chmodError == 0) return 0;
        ::unlink(targetPath);  // under the lock, while target is open
        target.reset();
        if (code == 0) {
            writeError(messages::TargetNotWritable + std::to_string(chmodError));
            return Failure;
        }
        const int e = copied.writeError;
        if (code == TargetFailed && (e == ENOSPC || e == EDQUOT || e == EFBIG))
            writeError(messages::UnzipFailed + std::string("entry does not fit its target: ") +
                       std::to_string(copied.written) + " of " + std::to_string(*size) + " bytes written (" +
                       std::strerror(e) + ")\n");
        return unzipFailure(code);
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
    SourceArchive archive{&module};
    zlib_filefunc64_def files = sourceFileFunctions(archive);
    return unzipToBuffer(Archive(unzOpen2_64(&source, &files)), source.size, out, outLength, maxOut);
}

}  // namespace quenda
