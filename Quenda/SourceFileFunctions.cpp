/*
 * Lets minizip read an archive through a K8StoredSource without holding it whole, deciphering it
 * on the way when a module is given. openSource allocates a SourceFile with one window; seekSource
 * moves only the position, and readSource copies from the window, calling fill when the position
 * lies outside it. A failed fill marks the stream for good: later reads give nothing and
 * errorSource answers 1. The source and the module must outlive the stream.
 */
#include "Quenda/SourceFileFunctions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Quenda/MemoryFileFunctions.h"
#include "Quenda/ModuleCryptage.h"

namespace quenda {
namespace {

constexpr size_t BlockSize = 8;
static_assert(WindowBytes % BlockSize == 0);

struct SourceFile {
    const K8StoredSource& source;
    ModuleCryptage* module;
    std::vector<uint8_t> buffer;  // the cipher block before the window, then the window
    uint64_t position = 0;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    bool failed = false;

    uint8_t* window() { return buffer.data() + BlockSize; }
};

SourceFile* fileOf(voidpf stream) { return static_cast<SourceFile*>(stream); }

// Exactly length bytes of the source from offset.
bool readExactly(const K8StoredSource& source, uint64_t offset, uint8_t* to, size_t length) {
    while (length > 0) {
        const int64_t n = source.read(source.context, offset, to, length);
        // A short read is continued, but 0 bytes before the end is a failure. A count above the
        // request is refused too, as it would wrap length.
        if (n <= 0 || static_cast<uint64_t>(n) > length) return false;
        offset += static_cast<uint64_t>(n);
        to += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Deciphers the window that holds at (below the source's size).
bool fill(SourceFile& file, uint64_t at) {
    // Cleared before the buffer is overwritten, so that after a failed fill no old range points at
    // the new bytes.
    file.windowLength = 0;
    // For at = 21 the window starts at 16, and the read starts at 8, which puts cipher block 8 to
    // 15 directly in front of the window.
    const uint64_t start = at / BlockSize * BlockSize;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(WindowBytes, file.source.size - start));
    const bool chained = start > 0;
    // The first window has no block before it, so the front of the buffer stays unused.
    uint8_t* into = chained ? file.buffer.data() : file.window();
    if (!readExactly(file.source, chained ? start - BlockSize : 0, into, length + (chained ? BlockSize : 0)))
        return false;
    if (file.module && file.module->DecipherPiece(file.window(), length, chained ? file.buffer.data() : nullptr) != 0)
        return false;
    file.windowStart = start;
    file.windowLength = length;
    return true;
}

voidpf ZCALLBACK openSource(voidpf opaque, const void* filename, int mode) {
    if (!opaque || !filename || (mode & ZLIB_FILEFUNC_MODE_WRITE)) return nullptr;
    const auto& source = *static_cast<const K8StoredSource*>(filename);
    if (!source.read) return nullptr;
    try {
        auto file = std::unique_ptr<SourceFile>(new SourceFile{source, static_cast<SourceArchive*>(opaque)->module, {}});
        // If this allocation throws, the unique_ptr frees the SourceFile, and the handler turns
        // the exception into a failed open.
        file->buffer.resize(BlockSize + WindowBytes);
        return file.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uLong ZCALLBACK readSource(voidpf, voidpf stream, void* buf, uLong size) {
    SourceFile& file = *fileOf(stream);
    auto* to = static_cast<uint8_t*>(buf);
    uLong done = 0;
    while (done < size && file.position < file.source.size && !file.failed) {
        // windowLength is 0 after open, so the first read always fills the window.
        const bool inWindow =
            file.position >= file.windowStart && file.position - file.windowStart < file.windowLength;
        if (!inWindow && !fill(file, file.position)) {
            file.failed = true;
            break;
        }
        const uint64_t offset = file.position - file.windowStart;
        const auto n = static_cast<uLong>(std::min<uint64_t>(size - done, file.windowLength - offset));
        std::memcpy(to + done, file.window() + offset, n);
        done += n;
        file.position += n;
    }
    // Bytes copied before a failed refill are still counted, so a failure shows as a short read
    // together with errorSource.
    return done;
}

uLong ZCALLBACK writeSource(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellSource(voidpf, voidpf stream) { return fileOf(stream)->position; }

long ZCALLBACK seekSource(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    SourceFile& file = *fileOf(stream);
    return seekWithin(file.position, file.source.size, offset, origin) ? 0 : -1;
}

int ZCALLBACK closeSource(voidpf, voidpf stream) {
    delete fileOf(stream);
    return 0;
}

int ZCALLBACK errorSource(voidpf, voidpf stream) { return fileOf(stream)->failed ? 1 : 0; }

}  // namespace

zlib_filefunc64_def sourceFileFunctions(SourceArchive& archive) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openSource;
    functions.zread_file = readSource;
    functions.zwrite_file = writeSource;
    functions.ztell64_file = tellSource;
    functions.zseek64_file = seekSource;
    functions.zclose_file = closeSource;
    functions.zerror_file = errorSource;
    functions.opaque = &archive;
    return functions;
}

}  // namespace quenda
