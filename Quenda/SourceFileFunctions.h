#pragma once
// minizip file functions (64-bit table) over a stored file read through a K8StoredSource and
// deciphered as it is read (or taken as it is, without a module): the bytes are held in one window
// of at most WindowBytes that starts at a block boundary; a read outside it refills it from the
// source (with the cipher block before it, which carries the chain). Open takes the source's address as its file name
// and the table's opaque value points to a SourceArchive; seeks behave as for the memory file
// functions; writes are refused; error answers 1 once reading the source or deciphering failed.
#include <minizip/ioapi.h>

#include <cstddef>

#include "Quenda/K8EntryPoints.h"

namespace quenda {

class ModuleCryptage;

inline constexpr size_t WindowBytes = 1 << 20;

struct SourceArchive {
    ModuleCryptage* module;  // null: the source holds the archive as it is
};

zlib_filefunc64_def sourceFileFunctions(SourceArchive& archive);

}  // namespace quenda
