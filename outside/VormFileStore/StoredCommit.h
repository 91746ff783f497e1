#pragma once
// Committing stored files so that a crash or a power loss at any point leaves either the old or
// the new state, and finishing what a crash interrupted when a cache is opened.
//
// Every temporary file is ".tmp-XXXXXX" beside its target, written, fsynced and held under an
// exclusive flock by its writer until the writer closes it; one that nobody holds is stale.
// A file's content "<name>" and its metadata ".meta-<name>" are replaced together in steps,
// each made durable by an fsync of the folder before the next:
//   1. the metadata's temporary file becomes ".newmeta-<name>"   (alone: the commit is undone)
//   2. the content's temporary file becomes ".newdata-<name>"    (both: the commit is decided)
//   3. ".newmeta-<name>" becomes ".meta-<name>"                  (".newdata-" alone: finish it)
//   4. ".newdata-<name>" becomes "<name>"
#include <filesystem>

namespace Vorm::Fs {

// Makes the folder's entries (renames, new and removed files) durable.
void SyncFolder(const std::filesystem::path& folder);

// Replaces target with the fsynced temporary file and makes the rename durable.
void CommitFile(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Replaces data and meta with the two fsynced temporary files, as one change (steps above).
void CommitFilePair(const std::filesystem::path& dataTemporary, const std::filesystem::path& data,
                    const std::filesystem::path& metaTemporary, const std::filesystem::path& meta);

// In folder: finishes or undoes the commits that a crash interrupted and removes stale
// temporary files. Entries a live writer still holds are left alone. Failures are ignored.
void RecoverFolder(const std::filesystem::path& folder);

// True when another open file holds an flock on path.
bool HeldByWriter(const std::filesystem::path& path);

}  // namespace Vorm::Fs
