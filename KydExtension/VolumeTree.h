#pragma once
// Writing an archive's files under a volume folder. Every entry name must stay inside the volume:
// relative, '/'-separated, no empty, "." or ".." level and no '\'. Folders and files are created
// level by level relative to the volume, never through a link found there.
#include <map>
#include <string>

#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace kyd {

// True when the archive entry name (folder path and file name) stays inside the volume.
bool IsSafeEntryName(const std::string& name);

// The entry's path inside the archive: its category (folders, each followed by '/') and name.
std::string EntryPath(const Vorm::Fs::FileDetails& details);

// Writes every entry (created or replaced) under volume. An entry that cannot be written is
// logged and skipped; the others are still written. True when all were written.
bool WriteVolumeTree(const std::string& volume,
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries);

}  // namespace kyd
