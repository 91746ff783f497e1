/*
 * Unpacks a ZIP archive into streams over one temporary file. The input is first copied to a
 * temporary file, since minizip has to seek; the callbacks serve that copy from an ArchiveFile,
 * which carries the read position and error state. GetFileStreams then walks the directory, checks
 * each member against the limits, inflates it behind the previous one and records its offset and
 * size. The first problem throws, so a caller gets the full map or none.
 */
#include "platform/VormFileStore/ZipContent.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/VormFileStore/CopyStream.h"
#include "platform/VormFileStore/TemporaryFile.h"

namespace Vorm::Fs {
namespace {

// minizip reads the archive through these callbacks, with pread on the temporary copy.
struct ArchiveFile {
    int fd = -1;
    uint64_t size = 0;
    // Kept here because pread does not move the descriptor's own offset; seekArchive keeps it
    // within size.
    uint64_t position = 0;
    bool failed = false;
};

// The opaque pointer is the ArchiveFile; returning it makes it the stream argument of the other
// callbacks.
voidpf openArchive(voidpf opaque, const void*, int) { return opaque; }

// Repeats short reads until the request is met or the archive ends, and returns the count reached.
uLong readArchive(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<ArchiveFile*>(stream);
    uLong done = 0;
    while (done < size && f->position < f->size) {
        const ssize_t n = ::pread(f->fd, static_cast<char*>(buf) + done, size - done, static_cast<off_t>(f->position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only a negative result is an error; zero means the file ended early and shows as a
            // short count.
            f->failed = n < 0;
            break;
        }
        done += static_cast<uLong>(n);
        f->position += static_cast<uint64_t>(n);
    }
    return done;
}

// Reports zero bytes written: the archive is only read.
uLong writeArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position; }

long seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<ArchiveFile*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = f->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) base = f->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
    const uint64_t target = base + offset;
    // The end itself is a valid position: with size 100, a target of 100 is accepted and 101 is
    // refused.
    if (target > f->size) return -1;
    f->position = target;
    return 0;
}

// Nothing to close: the descriptor belongs to the TemporaryFile.
int closeArchive(voidpf, voidpf) { return 0; }
int errorArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed ? 1 : 0; }

class Unzip {
public:
    // Minizip keeps the pointer to file, so file must outlive this object.
    explicit Unzip(ArchiveFile& file) {
        zlib_filefunc64_def io{};
        io.zopen64_file = openArchive;
        io.zread_file = readArchive;
        io.zwrite_file = writeArchive;
        io.ztell64_file = tellArchive;
        io.zseek64_file = seekArchive;
        io.zclose_file = closeArchive;
        io.zerror_file = errorArchive;
        io.opaque = &file;
        // The name is only a label, as openArchive ignores it.
        handle_ = unzOpen2_64("archive", &io);
        if (!handle_) throw std::runtime_error("Not a ZIP archive, or a damaged one");
    }
    ~Unzip() { unzClose(handle_); }
    Unzip(const Unzip&) = delete;
    Unzip& operator=(const Unzip&) = delete;
    unzFile get() const { return handle_; }

private:
    unzFile handle_;
};

// An archive without members is just the end record at offset 0, which minizip does not open.
bool isEmptyArchive(const ArchiveFile& file) {
    // 22 bytes is the end record without its comment. Both member counts must be zero, and the
    // comment length at offset 20 must account for the rest: a 5-byte comment needs a file of 27
    // bytes.
    unsigned char record[22];
    if (file.size < sizeof record || ::pread(file.fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record))
        return false;
    const auto u16 = [&](size_t at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && u16(8) == 0 && u16(10) == 0 &&
           file.size == sizeof record + u16(20);
}

std::string memberError(const std::string& what, const std::string& name) {
    return "ZIP member \"" + name + "\": " + what;
}

}  // namespace

std::map<FileDetails, InputStreamPtr> ZipContent::GetFileStreams(std::istream& archive) {
    return GetFileStreams(archive, Limits{});
}

std::map<FileDetails, InputStreamPtr> ZipContent::GetFileStreams(std::istream& archive, const Limits& limits) {
    // A private copy that minizip can seek in.
    auto copy = std::make_shared<TemporaryFile>();
    {
        FdWriteBuf writer(copy->descriptor());
        std::ostream out(&writer);
        out.exceptions(std::ios::badbit);
        CopyStream(archive, out, 64 * 1024);
        // Flushed before fstat below, which would otherwise miss bytes still in the buffer.
        writer.flushBuffer();
    }
    ArchiveFile file;
    file.fd = copy->descriptor()->get();
    struct stat st {};
    if (fstat(file.fd, &st) != 0) throw std::runtime_error("Cannot read the ZIP archive copy");
    file.size = static_cast<uint64_t>(st.st_size);

    // Checked before Unzip, whose constructor would throw for this valid archive.
    if (isEmptyArchive(file)) return {};
    Unzip zip(file);
    auto members = std::make_shared<TemporaryFile>();
    FdWriteBuf writer(members->descriptor());
    std::map<FileDetails, InputStreamPtr> result;
    std::vector<char> buffer(64 * 1024);
    uint64_t unpacked = 0;
    uint64_t count = 0;
    off_t offset = 0;

    for (int rc = unzGoToFirstFile(zip.get()); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip.get())) {
        if (rc != UNZ_OK) throw std::runtime_error("Damaged ZIP archive: cannot read its directory");
        // Counted before directories are skipped, so they use up the limit too.
        if (++count > limits.maxMembers) throw std::runtime_error("ZIP archive has too many members");

        unz_file_info64 info{};
        // The first call gets only the name's length, the second the name; the extra byte is the
        // string's own terminator.
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw std::runtime_error("Damaged ZIP archive: cannot read a member's header");
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), static_cast<uLong>(name.size() + 1), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            throw std::runtime_error("Damaged ZIP archive: cannot read a member's name");
        // Cuts the name at its first NUL, so the stored name and the directory check see the same
        // text.
        name.resize(std::char_traits<char>::length(name.c_str()));
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a directory
        if (info.flag & 1u) throw std::runtime_error(memberError("encrypted members are not supported", name));
        // Refuses by the stated size before inflating. unpacked never exceeds the limit, so the
        // subtraction cannot wrap: with a limit of 100 and 70 used, 30 bytes pass and 31 do not.
        if (info.uncompressed_size > limits.maxUnpackedBytes - unpacked)
            throw std::runtime_error(memberError("unpacks beyond the size limit", name));

        if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
            throw std::runtime_error(memberError("cannot be unpacked (unsupported method or damaged)", name));
        uint64_t size = 0;
        // Declared outside the loop because its last value tells a normal end (0) from an error
        // (negative).
        int n;
        while ((n = unzReadCurrentFile(zip.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
            size += static_cast<uint64_t>(n);
            if (size > info.uncompressed_size || unpacked + size > limits.maxUnpackedBytes) {
                unzCloseCurrentFile(zip.get());
                throw std::runtime_error(memberError(size > info.uncompressed_size
                                                         ? "unpacks to more bytes than its header says"
                                                         : "unpacks beyond the size limit",
                                                     name));
            }
            writer.sputn(buffer.data(), n);
        }
        // Closing yields the CRC result, but the read error and the size are judged first, as they
        // name the cause more exactly.
        const int closed = unzCloseCurrentFile(zip.get());
        if (n < 0) throw std::runtime_error(memberError("damaged data", name));
        if (size != info.uncompressed_size) throw std::runtime_error(memberError("truncated data", name));
        if (closed == UNZ_CRCERROR) throw std::runtime_error(memberError("CRC mismatch", name));
        if (closed != UNZ_OK) throw std::runtime_error(memberError("damaged data", name));

        writer.flushBuffer();
        // emplace leaves an existing entry alone; a duplicate's bytes still stay in the file, so
        // offset and unpacked advance for it as well. Members of 10 and 5 bytes start at 0 and 10,
        // and the next at 15.
        result.emplace(FileDetails(name, ""),
                       std::make_shared<TemporaryInputStream>(members, offset, static_cast<off_t>(size)));
        offset += static_cast<off_t>(size);
        unpacked += size;
    }
    return result;
}

}  // namespace Vorm::Fs
