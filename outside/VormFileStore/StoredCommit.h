#pragma once
// Committing stored files so that a crash or a power loss at any point leaves either the old or
// the new state, and finishing what a crash interrupted when a cache is opened.
//
// Every temporary file is ".tmp-XXXXXX" beside its target, written, fsynced and held under an
// exclusive flock by its writer until the writer closes it; one that nobody holds is stale. A
// writer makes and locks it under the folder's lock taken shared, so recovery (which holds the
// folder's lock exclusively) never finds one that is made but not yet locked.
// A file's content "<name>" and its metadata ".meta-<name>" are replaced together in steps,
// each made durable by an fsync of the folder before the next:
//   1. the metadata's temporary file becomes ".newmeta-<name>"   (alone: the commit is undone)
//   2. the content's temporary file becomes ".newdata-<name>"    (both: the commit is decided)
//   3. ".newmeta-<name>" becomes ".meta-<name>"                  (".newdata-" alone: finish it)
//   4. ".newdata-<name>" becomes "<name>"
// A commit that fails before step 3 removes both pending files again (content first), so a
// writer that is told of a failure never has its change finished later; after step 3 it is
// decided and reported as made, also when step 4 or the last folder sync fails (logged; the next
// commit of the name or recovery finishes it). Commits into one folder, deletes and its recovery
// hold an exclusive flock on the folder, from any thread or process: they never overlap, and each
// commit or delete first settles what an interrupted commit of its name left behind. A reader
// that finds pending files of its name settles them the same way before it reads, so that after
// a writer was killed between the steps it reads the metadata and the content of one commit.
// A delete removes the content first, then the metadata: metadata without its content is what
// a delete left half done; readers take it for absent and recovery removes it.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fd/UniqueFd.h"

namespace Vorm::Fs {

// The commit lock of a folder: an flock on the folder itself while the object lives, exclusive
// or shared. Throws when the folder cannot be opened or locked.
class FolderLock {
public:
    enum class Mode { Shared, Exclusive };
    FolderLock(const std::filesystem::path& folder, Mode mode);

private:
    vorm::platform::UniqueFd fd_;
};

// Makes the folder's entries (renames, new and removed files) durable.
void SyncFolder(const std::filesystem::path& folder);

// Replaces target (content "<name>" or metadata ".meta-<name>") with the fsynced temporary file
// and makes the rename durable.
void CommitFile(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Replaces data and meta with the two fsynced temporary files, as one change (steps above).
void CommitFilePair(const std::filesystem::path& dataTemporary, const std::filesystem::path& data,
                    const std::filesystem::path& metaTemporary, const std::filesystem::path& meta);

// Runs change (say, removing "<name>" and ".meta-<name>") under folder's commit lock, after
// settling what an interrupted commit of name left behind, and makes the folder durable when change
// returns (a failing sync is logged: the change is made). Exceptions of change propagate.
void ChangeSettled(const std::filesystem::path& folder, const std::string& name, const std::function<void()>& change);

// Runs read (say, opening "<name>" or reading ".meta-<name>"); when an interrupted or running
// commit of name (with name empty: of any name in folder) has pending files, it first settles
// them under folder's lock, which waits for a commit in progress, and reads under it. Exceptions
// of read propagate.
void ReadSettled(const std::filesystem::path& folder, const std::string& name, const std::function<void()>& read);

// As ReadSettled, but always under folder's lock, after settling name: no commit runs while read
// reads several entries of one commit.
void ReadLocked(const std::filesystem::path& folder, const std::string& name, const std::function<void()>& read);

// True while a commit of name in folder is half made (or was interrupted): a pending content or
// metadata is there.
bool CommitPending(const std::filesystem::path& folder, const std::string& name);

// In folder: finishes or undoes the commits that a crash interrupted, removes metadata whose
// content is gone (a delete that was interrupted) and stale temporary files. Entries a live
// writer still holds are left alone. Failures are ignored.
void RecoverFolder(const std::filesystem::path& folder);

// True when another open file holds an flock on path.
bool HeldByWriter(const std::filesystem::path& path);

}  // namespace Vorm::Fs
