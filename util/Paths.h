#pragma once
// Environment expansion, path joining and creation, and the path beside the running program.
#include <string>
#include <vector>

namespace VormUtil {

// Replaces every %NAME% whose variable exists (names without case; unset Windows folder
// variables take their Linux defaults); other references stay as written.
std::string expandEnv(const std::string& text);

// Every part followed by one "/": {"a", "b"} gives "a/b/"; no parts give "".
std::string joinPath(const std::vector<std::string>& parts);

// Creates the path ("/" and "\" both separate) with its missing parents. True when the whole path
// exists as a folder afterwards; a file in the way, or a folder of another user below the temp
// folder, gives false, and why (when given) says which part failed and how.
bool createDirectories(const std::string& path, std::string* why = nullptr);

// relative beside the running program: the program's folder with its trailing "/" followed by
// relative; a relative path starting with "/" is returned unchanged. Throws std::out_of_range for
// an empty path and "path length exceeds: 260" for a longer one.
std::string modulePath(const std::string& relative);

}  // namespace VormUtil
