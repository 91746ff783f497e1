#pragma once
// Deciphering a stored flashware file with the flashware library: the stored file is a ZIP
// archive enciphered with IDEA-CBC, and what comes out is its first entry. Small files are
// deciphered in memory (entry [3], reading the stored file a piece at a time); larger ones by the
// library's file entry [1] from the stored file's plain file into a private folder of the cache,
// so that memory stays bounded.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

#include "KydExtension/PrivateScratch.h"
#include "Quenda/K8EntryPoints.h"
#include "outside/VormFileStore/FileStore.h"

namespace kyd {

// The size of a seekable stream, which is left at its start; throws when it cannot be read.
std::uint64_t StreamSize(std::istream& input);

// The first entry of the stored flashware file, as a seekable stream. Stored files of up to
// inMemoryLimit bytes whose entry is no larger are deciphered in memory (the entry whole, the
// stored bytes a piece at a time);
// others through files in a scratch folder under scratchParent (gone when this returns; the
// stream keeps its file readable), where the entry takes what that folder's file system holds.
// No ratio of unpacked to packed size is refused. Throws std::runtime_error when the file cannot
// be read, the library reports a failure (an entry too large for its file system included) or
// yields nothing. Log lines name the caller's
// class ("Class::DecodeByStream", "Class::DecodeByFile").
Vorm::Fs::InputStreamPtr DecodeFlashware(const K8EntryPoints& entries, Vorm::Fs::FileStore& store,
                                         const Vorm::Fs::FileDetails& source, const std::string& cache,
                                         const std::string& scratchParent, std::uint64_t inMemoryLimit,
                                         const std::string& caller);

}  // namespace kyd
