#pragma once
// The first entry of a ZIP archive (minizip, zlib beneath), unpacked to a file or to a new buffer.
// The entry must be a file (not a folder, not enciphered), its bytes must all arrive, number what
// the archive says and match its CRC; anything else is a failure, with
// "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - <code>" on standard error (1: the archive, -1: the target).
// Results: 0 or 46.
//
// Bounded unpacking: an entry that unpacks to more than MaxInflationRatio times its packed size
// (beyond InflationFloorBytes) is refused, as its header declares it before anything is written
// or allocated, and as its bytes arrive; with "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - entry
// unpacks beyond its bound: <declared> bytes from <packed>" on standard error. The packed size
// counts at most the bytes the archive really holds (its file's or buffer's size), and an entry
// that declares more packed bytes than that is refused: a lying size field never raises the bound.
#include <cstddef>
#include <cstdint>

#include "Quenda/K8EntryPoints.h"

namespace quenda {

class ModuleCryptage;

// The target is created or replaced, never written through a link, and made writable by its
// owner; on failure a target that this call opened is removed.
int unzipFirstEntryToFile(const char* archivePath, const char* targetPath);

// Deflate reaches about 1000:1 only on runs of one byte: real flashware stays far below.
inline constexpr uint64_t MaxInflationRatio = 100;
inline constexpr uint64_t InflationFloorBytes = 16ull << 20;

// The archive at data (length bytes, read through the memory file functions). On 0, *out holds a
// new[] buffer of *outLength bytes (at most INT_MAX and at most maxOut); on 46 neither changes.
int unzipFirstEntryToBuffer(uint8_t* data, size_t length, uint8_t** out, int* outLength,
                            uint64_t maxOut = UINT64_MAX);

// The same for the archive of a stored file read through source and deciphered by module a piece
// at a time (source file functions): only the entry is ever whole in memory.
int unzipFirstEntryFromSource(const K8StoredSource& source, ModuleCryptage& module, uint8_t** out, int* outLength,
                              uint64_t maxOut = UINT64_MAX);

}  // namespace quenda
