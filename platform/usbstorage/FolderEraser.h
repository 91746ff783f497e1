#pragma once
// Empties a folder: removes every file, link and folder below it and leaves the folder itself.
// Symbolic links are removed, never followed; a folder on another file system (a mount point
// below) is never entered and counts as a failure. Iterative, so depth costs no stack.
#include <cstddef>
#include <string>
#include <vector>

namespace vorm::platform {

// The deepest folder the eraser enters, in levels below root: a file or folder inside a folder
// this deep is removed, a folder one level deeper is a failure. A writer keeps its trees within.
constexpr std::size_t MaxEraseDepth = 255;

// True when everything below root was removed. Each entry that could not be removed (or read) is
// appended to failures by its path. False with root itself in failures when it is not a folder.
bool eraseFolderContent(const std::string& root, std::vector<std::string>& failures);

// The same for the folder open as rootFd, whatever path names it now; root is the path that
// failures start with.
bool eraseFolderContent(int rootFd, const std::string& root, std::vector<std::string>& failures);

}  // namespace vorm::platform
