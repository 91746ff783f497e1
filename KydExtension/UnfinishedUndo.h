#pragma once
// What the undo of a failed transfer could not do on its volume (gone meanwhile, or failing every
// call): kept by the volume's path for this process's next transfer there, which does it first.
// Process-wide; transfers of one process are serialised. The whole undo of a transfer is also
// kept on the volume itself as a record (UndoRecordName at its root), written and synced before
// anything is renamed, so that whichever process opens the volume next finishes it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kyd {

// A file as a volume shows it also once mounted anew: its size and the time it was last written.
// Device and inode numbers do not last that long (a FAT volume numbers its files afresh at each
// mount, and a stick plugged in again may come up as another device).
struct FileIdentity {
    off_t size = 0;
    time_t seconds = 0;  // of the time last written
    long nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file status tells of.
FileIdentity IdentityOf(const struct stat& status);

struct UndoStep {
    enum class Kind {
        RemoveFile,    // a temporary file of the transfer
        PutBack,       // a replaced file's copy, set aside under a temporary name, back to its name
        RemoveFolder,  // a folder the transfer made, when empty
    };
    Kind kind;
    std::string folder;        // path inside the volume, "" or ending in '/'
    std::string name;          // the file or folder in it; for PutBack the set-aside copy
    // PutBack: the name the copy goes back to. RemoveFile: if given, the name whose file name may
    // be the copy of: it is removed only while a file is there (never the only version).
    std::string target = {};
    // The file at name when the step was made, if known: a step finds nothing to do once another
    // file has that name.
    std::optional<FileIdentity> file = {};
    // PutBack: the file the failed transfer placed at target, none when it placed nothing there.
    // Another file there (a later transfer's, or one put there by hand) is not to be undone: the
    // step is dropped and its copy removed. An empty target always gets the copy back.
    std::optional<FileIdentity> placed = {};
    bool operator==(const UndoStep&) const = default;
};

// The name of the undo record at a volume's root.
inline constexpr const char* UndoRecordName = ".kyd-undo";

// The largest undo record read from a volume.
inline constexpr std::size_t MaxUndoRecordSize = 64u << 20;

// The text of an undo record holding steps, in the order they are to be done. stamp: the time
// last written (whole seconds) that the record's file is to have, stated in the record so that a
// reader can tell whether the volume kept a file's time across the record's renaming.
std::string FormatUndoRecord(const std::vector<UndoStep>& steps, std::optional<time_t> stamp = std::nullopt);

// The steps of an undo record's text, and the time it states for its own file if it states one;
// false with error set when it is not one (every name and folder must stay inside the volume).
bool ParseUndoRecord(const std::string& text, std::vector<UndoStep>& steps, std::string& error,
                     std::optional<time_t>* stamp = nullptr);

// Keeps steps for volume after those kept already, in the order they are to be done.
void RememberUndo(const std::string& volume, const std::vector<UndoStep>& steps);

// The steps kept for volume, which are no longer kept.
std::vector<UndoStep> TakeUndo(const std::string& volume);

// Takes the steps, kept for any volume path, for which done is true (called under the store's lock).
std::vector<UndoStep> TakeUndoIf(const std::function<bool(const UndoStep&)>& done);

// The steps, kept for any volume path, that are to put a set-aside copy back: a volume may come
// back at another path, where no sweep may take those copies for leftovers.
std::vector<UndoStep> CopiesToPutBack();

}  // namespace kyd
