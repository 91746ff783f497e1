#pragma once
// Private scratch entries (deciphered flashware, page data on its way to a file): folders made
// 0700 and files 0600, each held under an exclusive flock while it is used. What a killed process
// leaves behind is held by nobody: RemoveStaleScratch tells it from a live process's entry and
// removes it.
#include <filesystem>
#include <string>

#include "platform/fd/UniqueFd.h"

namespace kyd {

// Names of the scratch folders in the external cache.
extern const char* const ScratchFolderPrefix;

// A private folder under parent, named ScratchFolderPrefix + six random characters, held until
// it is removed with everything in it.
class ScratchFolder {
public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit ScratchFolder(const std::string& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    vorm::platform::UniqueFd hold_;
};

// Takes the exclusive flock of a freshly made entry at once; false when that fails or the entry
// was removed meanwhile (a clean-up got there first): the caller makes another.
bool HoldNewEntry(int fd);

// Removes the entries of folder whose names begin with prefix (folders with what they hold, and
// files) unless a live process holds them. Links and foreign entries stay; failures are ignored.
void RemoveStaleScratch(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace kyd
