/*
 * Unpacks ZIP members into temporary files and hands them out as input streams. Both ways in share
 * their first steps: ArchiveFile supplies a descriptor and size, boundedBySize tightens the
 * limits, isEmptyArchive answers the memberless case, and Unzip opens the rest through the
 * callbacks. forEachMember then walks the directory; GetFileStreams unpacks during that walk,
 * while GetFirstFileStream only picks a candidate and unpacks it afterwards. The minizip handle
 * has one current member, so unpackCurrent works on whichever one the walk or a saved position
 * selected.
 */
#include "outside/VormFileStore/ZipContent.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/TemporaryFile.h"

namespace Vorm::Fs {
namespace {

constexpr std::size_t UnpackBufferSize = 64 * 1024;

// The archive bytes, read by minizip through these callbacks with pread: the input's own
// temporary file when it is one, else a private copy of the input.
struct ArchiveFile {
    explicit ArchiveFile(std::istream& archive);
    TemporaryFilePtr file;  // kept open while the archive is read
    int fd = -1;
    uint64_t base = 0;  // where the archive starts in the file
    uint64_t size = 0;
    uint64_t position = 0;
    bool failed = false;
};

ArchiveFile::ArchiveFile(std::istream& archive) {
    auto* temporary = dynamic_cast<TemporaryInputStream*>(&archive);
    if (temporary && archive.good()) {
        // Unlinked and private already: nobody else changes it while it is read.
        const TemporaryInputStream::Rest rest = temporary->takeRest();
        file = rest.file;
        base = static_cast<uint64_t>(rest.offset);
        size = static_cast<uint64_t>(rest.length);
        fd = file->descriptor()->get();
        return;
    }
    file = std::make_shared<TemporaryFile>();
    {
        FdWriteBuf writer(file->descriptor());
        std::ostream out(&writer);
        out.exceptions(std::ios::badbit);
        CopyStream(archive, out, UnpackBufferSize);
        // The size is taken from the file below, so buffered bytes must have reached it first or
        // the archive would look cut short.
        writer.flushBuffer();
    }
    fd = file->descriptor()->get();
    struct stat st {};
    if (fstat(fd, &st) != 0) throw std::runtime_error("Cannot read the ZIP archive copy");
    size = static_cast<uint64_t>(st.st_size);
}

// Nothing is opened: the opaque pointer set by Unzip becomes the stream argument of the other
// callbacks, which is how they reach the ArchiveFile.
voidpf openArchive(voidpf opaque, const void*, int) { return opaque; }

// Repeats short reads, and pread leaves the descriptor's own offset alone, so other users of the
// file are not disturbed. An interrupted read is retried; an error sets failed for errorArchive,
// while an unexpected end of file just gives a short count.
uLong readArchive(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<ArchiveFile*>(stream);
    uLong done = 0;
    while (done < size && f->position < f->size) {
        const ssize_t n =
            ::pread(f->fd, static_cast<char*>(buf) + done, size - done, static_cast<off_t>(f->base + f->position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f->failed = n < 0;
            break;
        }
        done += static_cast<uLong>(n);
        f->position += static_cast<uint64_t>(n);
    }
    return done;
}

uLong writeArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position; }

// The target may equal the size but not pass it. For a 500-byte archive, SEEK_END with offset 0
// gives 500, while SEEK_SET with 501 returns -1 and leaves the position as it was.
long seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<ArchiveFile*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = f->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = f->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    const uint64_t target = base + offset;
    if (target > f->size) return -1;
    f->position = target;
    return 0;
}

int closeArchive(voidpf, voidpf) { return 0; }
int errorArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed ? 1 : 0; }

class Unzip {
public:
    // The ArchiveFile must outlive this object, since the callbacks use its address until unzClose
    // in the destructor has run.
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
    unsigned char record[22];
    if (file.size < sizeof record ||
        ::pread(file.fd, record, sizeof record, static_cast<off_t>(file.base)) != static_cast<ssize_t>(sizeof record))
        return false;
    const auto u16 = [&](size_t at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
    // Both member counts, at offsets 8 and 10, must be zero. The last two bytes hold the comment
    // length, low byte first, and the archive must end with that comment: a length of 5 needs a
    // size of 22 + 5 = 27.
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && u16(8) == 0 && u16(10) == 0 &&
           file.size == sizeof record + u16(20);
}

// The limits with the bound that the archive's size sets, if any, applied to maxUnpackedBytes.
ZipContent::Limits boundedBySize(ZipContent::Limits limits, uint64_t archiveSize) {
    if (limits.maxInflationRatio == 0) return limits;
    // Dividing first keeps the product and the sum from overflowing; a bound too large for 64 bits
    // becomes UINT64_MAX. With a floor of 1000, a ratio of 100 and a 50-byte archive the bound is
    // 1000 + 5000 = 6000, which counts only if it is below maxUnpackedBytes.
    const uint64_t room = UINT64_MAX - limits.inflationFloorBytes;
    const uint64_t bound = archiveSize > room / limits.maxInflationRatio
                               ? UINT64_MAX
                               : limits.inflationFloorBytes + archiveSize * limits.maxInflationRatio;
    limits.maxUnpackedBytes = std::min(limits.maxUnpackedBytes, bound);
    return limits;
}

std::string memberError(const std::string& what, const std::string& name) {
    return "ZIP member \"" + name + "\": " + what;
}

// Visits the file members in directory order as visit(name, announcedSize, room), after the
// checks that need no unpacking: member count, encryption, and the sizes the headers announce
// against the limit (room: what the limit leaves for this member).
template <class Visit>
void forEachMember(unzFile zip, const ZipContent::Limits& limits, Visit&& visit) {
    uint64_t announced = 0;
    uint64_t count = 0;
    for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
        if (rc != UNZ_OK) throw std::runtime_error("Damaged ZIP archive: cannot read its directory");
        // Directories count here too, as they are skipped only further down.
        if (++count > limits.maxMembers) throw std::runtime_error("ZIP archive has too many members");

        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw std::runtime_error("Damaged ZIP archive: cannot read a member's header");
        // The first call gave the name's length. The second is offered one byte more so that
        // minizip adds a terminating zero, which lands on the string's own terminator.
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size() + 1), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            throw std::runtime_error("Damaged ZIP archive: cannot read a member's name");
        name.resize(std::char_traits<char>::length(name.c_str()));
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a directory
        if (info.flag & 1u) throw std::runtime_error(memberError("encrypted members are not supported", name));
        // This cannot wrap, because each size is checked against room before it is added. With a
        // limit of 100 and a first member of 60, the second has room 40 and is refused at 41.
        const uint64_t room = limits.maxUnpackedBytes - announced;
        if (info.uncompressed_size > room) throw std::runtime_error(memberError("unpacks beyond the size limit", name));
        visit(name, static_cast<uint64_t>(info.uncompressed_size), room);
        announced += info.uncompressed_size;
    }
}

// Unpacks the current member into writer and returns its size. The bytes are counted while
// inflating: more than the header announces or than room allows, a short member, damaged data
// and a CRC mismatch are refused.
uint64_t unpackCurrent(unzFile zip, const std::string& name, uint64_t announced, uint64_t room, FdWriteBuf& writer,
                       std::vector<char>& buffer) {
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        throw std::runtime_error(memberError("cannot be unpacked (unsupported method or damaged)", name));
    uint64_t size = 0;
    int n;
    while ((n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        size += static_cast<uint64_t>(n);
        // Checked before the chunk is written, so a member that inflates past its header or the
        // limit is stopped before the excess reaches the file.
        if (size > announced || size > room) {
            unzCloseCurrentFile(zip);
            throw std::runtime_error(memberError(
                size > announced ? "unpacks to more bytes than its header says" : "unpacks beyond the size limit",
                name));
        }
        writer.sputn(buffer.data(), n);
    }
    // minizip reports a CRC mismatch only on closing, so the result is kept and judged after the
    // read error and the size.
    const int closed = unzCloseCurrentFile(zip);
    if (n < 0) throw std::runtime_error(memberError("damaged data", name));
    if (size != announced) throw std::runtime_error(memberError("truncated data", name));
    if (closed == UNZ_CRCERROR) throw std::runtime_error(memberError("CRC mismatch", name));
    if (closed != UNZ_OK) throw std::runtime_error(memberError("damaged data", name));
    // The caller makes a stream over these bytes, so they must be in the file and not in the
    // writer's buffer.
    writer.flushBuffer();
    return size;
}

}  // namespace

std::map<FileDetails, InputStreamPtr> ZipContent::GetFileStreams(std::istream& archive) {
    return GetFileStreams(archive, Limits{});
}

std::map<FileDetails, InputStreamPtr> ZipContent::GetFileStreams(std::istream& archive, const Limits& limits) {
    std::vector<std::string> repeated;
    return GetFileStreams(archive, limits, repeated);
}

std::map<FileDetails, InputStreamPtr> ZipContent::GetFileStreams(std::istream& archive, const Limits& asked,
                                                                 std::vector<std::string>& repeated) {
    ArchiveFile file(archive);
    const Limits limits = boundedBySize(asked, file.size);
    if (isEmptyArchive(file)) return {};
    Unzip zip(file);
    // One file holds the members back to back, and each stream keeps it open through its shared
    // pointer.
    auto members = std::make_shared<TemporaryFile>();
    FdWriteBuf writer(members->descriptor());
    std::map<FileDetails, InputStreamPtr> result;
    std::vector<char> buffer(UnpackBufferSize);
    off_t offset = 0;
    forEachMember(zip.get(), limits, [&](const std::string& name, uint64_t announced, uint64_t room) {
        const auto size = static_cast<off_t>(unpackCurrent(zip.get(), name, announced, room, writer, buffer));
        // Splits after the last slash: a/b/c.bin gives the name c.bin and the folder a/b/, and
        // c.bin alone gives an empty folder.
        const std::size_t slash = name.rfind('/');
        const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        if (!result.emplace(FileDetails(name.substr(nameStart), name.substr(0, nameStart)),
                            std::make_shared<TemporaryInputStream>(members, offset, size))
                 .second)
            repeated.push_back(name);
        // Advanced for a dropped repeat as well, since its bytes are already in the file. Sizes
        // 10, 20 and 30 with the second a repeat leave streams at 0 and 30.
        offset += size;
    });
    return result;
}

InputStreamPtr ZipContent::GetFirstFileStream(std::istream& archive) { return GetFirstFileStream(archive, Limits{}); }

InputStreamPtr ZipContent::GetFirstFileStream(std::istream& archive, const Limits& asked) {
    ArchiveFile file(archive);
    const Limits limits = boundedBySize(asked, file.size);
    if (isEmptyArchive(file)) return nullptr;
    Unzip zip(file);
    std::optional<FileDetails> first;
    unz64_file_pos position{};
    uint64_t firstSize = 0;
    uint64_t firstRoom = 0;
    forEachMember(zip.get(), limits, [&](const std::string& name, uint64_t announced, uint64_t room) {
        // The whole path serves as the name and the folder stays empty, unlike in GetFileStreams,
        // so candidates are compared by full path.
        FileDetails details(name, "");
        if (first && !(details < *first)) return;  // of equal names the first one counts
        // The walk goes on to the end, so the candidate's place is saved to return to, along with
        // the announced size and room it had.
        if (unzGetFilePos64(zip.get(), &position) != UNZ_OK)
            throw std::runtime_error("Damaged ZIP archive: cannot read its directory");
        first = std::move(details);
        firstSize = announced;
        firstRoom = room;
    });
    if (!first) return nullptr;
    if (unzGoToFilePos64(zip.get(), &position) != UNZ_OK)
        throw std::runtime_error("Damaged ZIP archive: cannot read its directory");
    auto member = std::make_shared<TemporaryFile>();
    FdWriteBuf writer(member->descriptor());
    std::vector<char> buffer(UnpackBufferSize);
    unpackCurrent(zip.get(), first->Name(), firstSize, firstRoom, writer, buffer);
    return std::make_shared<TemporaryInputStream>(member);
}

}  // namespace Vorm::Fs
