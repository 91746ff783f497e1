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

// Writes every entry (created or replaced) under volume, all or nothing. Each entry is written
// under a temporary name in its folder and synced; once all are written they are renamed into
// place, their folders synced and the volume's file system synced (syncfs). True only when every
// entry is in place and the volume is still the folder opened at the start. On a failure what
// this call wrote is removed: temporary files, entries renamed into place and folders it created
// (a file that an entry replaced is not brought back). In each folder it opens, temporary files
// that a process no longer running left there are removed first.
bool WriteVolumeTree(const std::string& volume,
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries);

}  // namespace kyd
