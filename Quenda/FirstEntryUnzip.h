#pragma once
// The first entry of a ZIP archive (minizip, zlib beneath), unpacked to a file or to a new buffer.
// The entry must be a file (not a folder, not enciphered), its bytes must all arrive, number what
// the archive says and match its CRC; anything else is a failure, with
// "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - <code>" on standard error (1: the archive, -1: the target).
// Results: 0 or 46.
//
// What bounds an entry is what the caller can hold, counted in the bytes really unpacked: a file
// target takes all its file system takes (a full disk or quota or a file size limit fails the call
// with "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - entry does not fit its target: <written> of
// <declared> bytes written (<reason>)"); a buffer takes at most INT_MAX bytes and at
// most the caller's bound, refused before anything is allocated with
// "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - entry larger than the memory it may take: <declared>
// bytes, at most <bound>". No ratio of unpacked to packed bytes is refused: deflate reaches about
// 1000:1 on an erased flash image. An entry that declares more packed bytes than the archive
// holds is refused: its bytes cannot all be there.
#include <cstddef>
#include <cstdint>

#include "Quenda/K8EntryPoints.h"

namespace quenda {

class ModuleCryptage;

// The archive held in archiveFd (a regular file, read with pread) into the target, created or
// replaced, never written through a link, and made writable by its owner; on failure a target
// that this call opened is removed. The target is written under an exclusive lock (flock) on it,
// taken once it is still the file at targetPath: calls for one target write one after the other,
// and the entry of the last one stays.
int unzipFirstEntryToFile(int archiveFd, const char* targetPath);

// The archive at data (length bytes, read through the memory file functions). On 0, *out holds a
// new[] buffer of *outLength bytes (at most INT_MAX and at most maxOut); on 46 neither changes.
int unzipFirstEntryToBuffer(uint8_t* data, size_t length, uint8_t** out, int* outLength,
                            uint64_t maxOut = UINT64_MAX);

// The same for the archive of a stored file read through source and deciphered by module a piece
// at a time (source file functions): only the entry is ever whole in memory.
int unzipFirstEntryFromSource(const K8StoredSource& source, ModuleCryptage& module, uint8_t** out, int* outLength,
                              uint64_t maxOut = UINT64_MAX);

}  // namespace quenda
