#pragma once
// The flashware decryption library libQuenda.so. A caller loads it by name, calls its one export
// fnK8 and keeps the returned table; the entries turn a stored flashware file (a ZIP archive
// enciphered with IDEA-CBC) into the archive's first entry. Every entry returns a K8ResultCodes
// value and never throws; messages go to standard error only. The table holds four pointers
// (32 bytes on x86_64): copy it by its size.
#include <stdint.h>

extern "C" {

enum K8ResultCodes { K8_SUCCESS = 0, K8_HEADER_MISMATCH = 34, K8_FAILURE = 46 };

// [0] and [1]: the stored file at cipheredPath becomes the flashware file at targetPath (created
// or replaced; never written through a link), whatever the entry's compression ratio, as far as
// the target's file system holds it. The deciphered archive is set aside in the target's folder
// in a file of the call's own that has no name (or loses it at once) and goes with the call, also
// when the process is killed: nothing is left behind, and nothing an earlier call left stands in
// the way. Calls for one target at once write it one after the other (a lock on the target): the
// entry of the last one stays. 0 or 46; on 46 the target is not left behind.
typedef int (*K8DecompressDecipherFile)(const char* cipheredPath, const char* targetPath);
// [2]: as [0], then the flashware header is checked against the ciphered file's name. 0, 34 or 46.
typedef int (*K8DecompressDecipherCheckedFile)(const void* ignored1, const void* ignored2, const char* cipheredPath,
                                               const char* targetPath);
// [3]: deciphers data in place (the caller's buffer then holds the deciphered archive) and hands
// out the archive's first entry in a buffer allocated with new[]; the caller releases it with
// delete[]. *out and *outLength change only on 0. 0 or 46. The entry is at most INT_MAX bytes,
// whatever its compression ratio. The first argument is null, or the address of a uint64_t: an
// entry that declares more bytes than it holds is refused (46) before anything is allocated, so
// that a caller can unpack it through files instead.
// The second argument is null, or the address of a K8StoredSource: then data must be null and
// length 0, the stored file is read through the source a piece at a time and each piece is
// deciphered as the unpacking reaches it (nothing of it is written anywhere), so that only the
// entry is ever whole in memory; results and messages as for a buffer of the same bytes.
typedef int (*K8DecryptDecompressStream)(const void* maxEntry, const void* storedSource, uint8_t* data, int length,
                                         uint8_t** out, int* outLength);

// A stored file for entry [3]. read copies up to length bytes from offset into buffer and
// returns how many (fewer only at the end of the file), or -1 when it cannot read; it is called
// on the caller's thread, during the entry's call only, and must not throw.
struct K8StoredSource {
    uint64_t size;
    void* context;
    int64_t (*read)(void* context, uint64_t offset, uint8_t* buffer, uint64_t length);
};

struct K8EntryPoints {
    K8DecompressDecipherFile decompressDecipherFile;
    K8DecompressDecipherFile decompressDecipherFileEx;
    K8DecompressDecipherCheckedFile decompressDecipherCheckedFile;
    K8DecryptDecompressStream decrypt_DecompressStream;
};

int decompressDecipherFile(const char* cipheredPath, const char* targetPath);
int decompressDecipherFileEx(const char* cipheredPath, const char* targetPath);
int decompressDecipherCheckedFile(const void* ignored1, const void* ignored2, const char* cipheredPath,
                                  const char* targetPath);
int decrypt_DecompressStream(const void* maxEntry, const void* storedSource, uint8_t* data, int length,
                             uint8_t** out, int* outLength);

// The only export of libQuenda.so; no other effect, any number of calls.
K8EntryPoints fnK8(void);
typedef K8EntryPoints (*K8EntryFunction)(void);

}  // extern "C"
