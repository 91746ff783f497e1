#pragma once
// What the undo of a failed transfer could not do on its volume (gone meanwhile, or failing every
// call): kept by the volume's path for this process's next transfer there, which does it first.
// Process-wide; transfers of one process are serialised.
#include <string>
#include <vector>

namespace kyd {

struct UndoStep {
    enum class Kind {
        RemoveFile,    // a temporary file of the transfer
        PutBack,       // a replaced file's copy, set aside under a temporary name, back to its name
        RemoveFolder,  // a folder the transfer made, when empty
    };
    Kind kind;
    std::string folder;        // path inside the volume, "" or ending in '/'
    std::string name;          // the file or folder in it; for PutBack the set-aside copy
    std::string target = {};   // PutBack: the name the copy goes back to
};

// Keeps steps for volume after those kept already, in the order they are to be done.
void RememberUndo(const std::string& volume, const std::vector<UndoStep>& steps);

// The steps kept for volume, which are no longer kept.
std::vector<UndoStep> TakeUndo(const std::string& volume);

// The names of the set-aside copies that steps kept for any volume path are to put back: a volume
// may come back at another path, where no sweep may take them for leftovers.
std::vector<std::string> CopiesToPutBack();

}  // namespace kyd
