#pragma once
// Writing an archive's files under a volume folder. Every entry name must stay inside the volume:
// relative, '/'-separated, no empty, "." or ".." level and no '\'. Folders and files are created
// level by level relative to the volume, never through a link found there.
#include <functional>
#include <map>
#include <string>

#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace kyd {

// True when the archive entry name (folder path and file name) stays inside the volume.
bool IsSafeEntryName(const std::string& name);

// The entry's path inside the archive: its category (folders, each followed by '/') and name.
std::string EntryPath(const Vorm::Fs::FileDetails& details);

// Steps of a transfer that a test can make fail (see TransferProbe).
enum class TransferStep {
    Write,        // an entry written under its temporary name
    SyncWritten,  // the volume's file system synced once every entry is written, before the undo record
    SetAside,     // the file an entry replaces renamed to a temporary name beside it
    Place,        // an entry renamed into place
    SyncFolder,   // a folder synced once every entry is in place
    SyncVolume,   // the volume's file system synced
    Undo,         // on a failure: a file written or set aside, or a folder made, removed or put back;
                  // at "" the volume's sync after an undo or after the set-aside files are removed
    Record,       // the undo record at the volume's root written or removed, or read once opened
};

// For tests: called before each such step with the path inside the volume ("" for the volume);
// an errno value it answers makes the step fail as the call would, 0 lets it run. It may also
// act on the volume meanwhile (move it away, put something in the way).
using TransferProbe = std::function<int(TransferStep step, const std::string& path)>;

// Writes every entry (created or replaced) under volume, all or nothing. Each entry is written
// under a temporary name in its folder. Then every target is checked (a folder where a file goes
// fails the transfer) and the volume must still be the folder opened at the start; only then each
// entry is renamed into place, the file it replaces first renamed aside to a temporary name beside
// it, and the folders and the volume's file system (syncfs) are synced. Before anything is
// renamed, one sync of the volume's file system puts every file written on the medium, and the
// undo of the whole transfer is recorded on the volume itself (UndoRecordName at its root,
// synced); the record goes once every entry is in place and its
// folder synced, or once the undo is done. Whichever call next opens the volume, in this process
// or another and at any path, does the recorded undo before anything else, and fails with
// nothing written or removed when it cannot read or finish it. A rename that failed may still
// have reached the volume: each step of an undo decides by what the volume shows when it runs.
// True only when every entry is in place and the volume is still the folder opened at the start;
// the set-aside files are removed only then. On a failure the tree is left as it was: the
// set-aside files are renamed back, what this call wrote is removed (temporary files, placed
// entries, folders it created). Two entries that meet on one name (a volume that ignores case)
// fail the transfer. What the undo cannot do (the volume failing every call) is kept and done
// first by the next call for the same volume path; all of it when the volume's sync after it
// fails, as the volume may not hold what was done. A kept step that would put a set-aside copy
// back checks first that the target holds what the failed transfer left there (the file it placed,
// by its size and time last written, which outlast a new mount of the volume) or nothing, and then
// puts the copy back; only another file there drops the step and removes the copy. A step whose
// copy is not on the volume stays kept (another volume may be at the path) unless its target holds
// the file set aside or the one placed (the set-aside never reached the volume). Steps kept for
// another volume path are done too when this volume shows they are its own (it holds their copy,
// or such a target): the stick came back at another path. A temporary file that a kept step knows
// by name alone stays when it is a copy a kept step is to put back (by its name and identity). A
// transfer that replaces such a placed file drops those steps too and removes their copies. In
// each folder it opens, temporary files that
// a process no longer running, or an earlier call, left there are removed first; a set-aside copy
// not yet put back stays (another file of its name goes). Folders are opened level by level from
// the volume when needed, a bounded number of them held open at a time; before anything is placed
// each must still be the folder first found at its path. A tree deeper than the volume's eraser
// reaches (MaxEraseDepth) fails before anything is written.
//
// isTheVolume, when given, tells whether the volume path is still the volume the device brought up.
// It is asked once the volume's folder is open, before anything else (not: the call fails with
// nothing written or removed, and an undo kept for the path stays kept), and wherever the volume
// is checked to be still the folder opened (not: the transfer fails and is undone).
using VolumeCheck = std::function<bool()>;

bool WriteVolumeTree(const std::string& volume,
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries,
                     const TransferProbe& probe = nullptr, const VolumeCheck& isTheVolume = nullptr);

}  // namespace kyd
