/*
 * Gives minizip stream access to an archive that already lies in a buffer. openMemory makes a
 * MemoryFile from the address passed as the file name and from the size in the MemoryArchive
 * behind the opaque pointer. The read, write, tell and seek callbacks then share that object's
 * position until closeMemory deletes it. The archive's bytes are not copied at open, so the buffer
 * must outlive the stream.
 */
#include "Quenda/MemoryFileFunctions.h"

#include <cstring>
#include <new>

namespace quenda {
namespace {

struct MemoryFile {
    uint8_t* start;
    uint64_t position;
    uint64_t size;
};

MemoryFile* fileOf(voidpf stream) { return static_cast<MemoryFile*>(stream); }

voidpf ZCALLBACK openMemory(voidpf opaque, const void* filename, int) {
    if (!opaque || !filename) return nullptr;
    const auto* archive = static_cast<const MemoryArchive*>(opaque);
    return new (std::nothrow) MemoryFile{static_cast<uint8_t*>(const_cast<void*>(filename)), 0, archive->size};
}

// Cuts a request down to what lies after the position: with size 10 and position 8, a request for
// 5 gives 2. The early return keeps the subtraction from wrapping.
uLong bytesLeft(const MemoryFile& file, uLong wanted) {
    if (file.position >= file.size) return 0;
    const uint64_t left = file.size - file.position;
    return left < wanted ? static_cast<uLong>(left) : wanted;
}

uLong ZCALLBACK readMemory(voidpf, voidpf stream, void* buf, uLong size) {
    MemoryFile& file = *fileOf(stream);
    const uLong n = bytesLeft(file, size);
    if (n) std::memcpy(buf, file.start + file.position, n);
    file.position += n;
    return n;
}

uLong ZCALLBACK writeMemory(voidpf, voidpf stream, const void* buf, uLong size) {
    MemoryFile& file = *fileOf(stream);
    const uLong n = bytesLeft(file, size);
    if (n) std::memcpy(file.start + file.position, buf, n);
    file.position += n;
    return n;
}

ZPOS64_T ZCALLBACK tellMemory(voidpf, voidpf stream) { return fileOf(stream)->position; }

long ZCALLBACK seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryFile& file = *fileOf(stream);
    return seekWithin(file.position, file.size, offset, origin) ? 0 : -1;
}

int ZCALLBACK closeMemory(voidpf, voidpf stream) {
    delete fileOf(stream);
    return 0;
}

int ZCALLBACK errorMemory(voidpf, voidpf) { return 0; }

}  // namespace

bool seekWithin(uint64_t& position, uint64_t size, ZPOS64_T offset, int origin) {
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            if (offset > size) return false;
            position = offset;
            return true;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = position;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = size;
            break;
        default:
            return false;
    }
    // Relative offsets arrive as two's complement; base never exceeds the size.
    if (static_cast<int64_t>(offset) < 0) {
        // Unsigned negation turns the offset into a distance: 2^64 - 3 means 3 back, so from base
        // 10 the position becomes 7.
        const uint64_t back = 0 - offset;
        if (back > base) return false;
        position = base - back;
    } else {
        // Compared with the room after base rather than as base + offset > size, because that sum
        // could wrap.
        if (offset > size - base) return false;
        position = base + offset;
    }
    return true;
}

zlib_filefunc64_def memoryFileFunctions(MemoryArchive& archive) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openMemory;
    functions.zread_file = readMemory;
    functions.zwrite_file = writeMemory;
    functions.ztell64_file = tellMemory;
    functions.zseek64_file = seekMemory;
    functions.zclose_file = closeMemory;
    functions.zerror_file = errorMemory;
    // Only the address is stored and openMemory reads through it, so the MemoryArchive must still
    // exist at each open.
    functions.opaque = &archive;
    return functions;
}

}  // namespace quenda
