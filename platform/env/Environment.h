#pragma once
// Windows folder variables and paths on Linux. One place for the mapping:
//   TEMP/TMP    -> $TMPDIR, else /tmp
//   APPDATA     -> $XDG_CONFIG_HOME, else ~/.config   (LOCALAPPDATA the same)
//   PROGRAMDATA -> $XDG_DATA_HOME, else ~/.local/share
//   USERPROFILE -> $HOME
//   SYSTEMDRIVE -> ""
// A variable that is set is used as it is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorm::platform {

// Value of an environment variable; the name compares without case, as on Windows. Unset Windows
// folder variables get the Linux default above; any other unset variable gives nullopt.
std::optional<std::string> getEnvironment(std::string_view name);

// Replaces every %NAME% whose variable exists (getEnvironment); others stay as written.
std::string expandEnvironment(std::string_view text);

// Turns every '\' into '/'.
std::string normalisePath(std::string_view path);

// The temp folder (TEMP mapping).
std::filesystem::path tempDirectory();

// Creates path and its missing parents. Folders created below the temp folder get mode 0700, and
// an existing folder there owned by another user is refused (returns false). True when the whole
// path exists as a folder afterwards; otherwise why (when given) says which part failed and how.
bool createDirectories(const std::filesystem::path& path, std::string* why = nullptr);

// Full path of the running program's file (readlink of /proc/self/exe); throws on failure.
std::filesystem::path programFile();

}  // namespace vorm::platform
