// Seek, read, write and tell sequences on the memory file functions, against a model of the
// position. The input is the archive and the program: from its start, steps of 9 bytes (a step
// kind and a 64-bit operand, little-endian).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Quenda/MemoryFileFunctions.h"

namespace {

// Needs eight readable bytes at p. It starts from the last, so the first ends up lowest: 01 02 and
// six zeros give 0x0201.
uint64_t operandAt(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Unlike assert, this still stops the run when NDEBUG is defined, and the fuzzer records the abort
// as a crash.
void require(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> archive(data, data + size);
    archive.reserve(1);  // an empty archive still has an address
    quenda::MemoryArchive memory{size};
    zlib_filefunc64_def f = quenda::memoryFileFunctions(memory);
    // The file name argument carries the address of the archive bytes, while their count comes
    // from memory.
    voidpf stream = f.zopen64_file(f.opaque, archive.data(), ZLIB_FILEFUNC_MODE_READ);
    require(stream != nullptr);
    // 128 bits hold a position plus or minus any signed 64-bit operand, so the model itself cannot
    // overflow.
    __int128 position = 0;
    std::vector<uint8_t> scratch;
    // A tail shorter than 9 bytes is no step: 20 bytes give steps at 0 and 9.
    for (size_t at = 0; at + 9 <= size; at += 9) {
        // 0 reads, 1 to 3 seek, 4 writes and 5 seeks with an unknown origin.
        const uint8_t kind = data[at] % 6;
        const uint64_t operand = operandAt(data + at + 1);
        if (kind == 0 || kind == 4) {
            const uLong want = static_cast<uLong>(operand % 70000);
            const __int128 left = static_cast<__int128>(size) - position;
            // With 10 bytes, position 8 and want 5, the expected count is 2; at the end it is 0.
            const uLong expect = left <= 0 ? 0 : static_cast<uLong>(left < want ? left : want);
            // Refilled each time, so bytes from an earlier read cannot pass the comparison.
            scratch.assign(want, 0xA5);
            if (kind == 0) {
                require(f.zread_file(f.opaque, stream, scratch.data(), want) == expect);
                require(expect == 0 || std::memcmp(scratch.data(), archive.data() + position, expect) == 0);
            } else {
                require(f.zwrite_file(f.opaque, stream, scratch.data(), want) == expect);
            }
            position += expect;
        } else if (kind == 5) {
            // The origin runs from 3 to 9, past the three known ones. The position must stay put,
            // which the tell below checks.
            require(f.zseek64_file(f.opaque, stream, operand, 3 + data[at] % 7) == -1);
        } else {
            const int origin = kind - 1;  // SET, CUR, END
            const __int128 base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                                  : origin == ZLIB_FILEFUNC_SEEK_CUR ? position
                                                                     : size;
            // SET takes the operand as unsigned, the others as signed: all bits set is far past
            // the end for SET but one step back for CUR.
            const __int128 target = origin == ZLIB_FILEFUNC_SEEK_SET ? static_cast<__int128>(operand)
                                                                     : base + static_cast<int64_t>(operand);
            // The end itself is a valid target; one byte further is not.
            const bool inside = target >= 0 && target <= static_cast<__int128>(size);
            require(f.zseek64_file(f.opaque, stream, operand, origin) == (inside ? 0 : -1));
            if (inside) position = target;
        }
        require(f.ztell64_file(f.opaque, stream) == static_cast<ZPOS64_T>(position));
        // A refused seek must not leave an error behind, so this holds after every kind of step.
        require(f.zerror_file(f.opaque, stream) == 0);
    }
    require(f.zclose_file(f.opaque, stream) == 0);
    return 0;
}
