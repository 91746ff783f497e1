#pragma once
// The user's own folders as the desktop names them: the entry XDG_<NAME>_DIR of
// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs ("$HOME/..." or an absolute path, in double
// quotes), else $HOME/Documents or $HOME/Downloads. Path bytes are kept as they are.
#include <filesystem>
#include <optional>

namespace vorm::platform {

enum class UserFolder { Documents, Downloads };

// nullopt when there is no home folder ($HOME unset and no password entry).
std::optional<std::filesystem::path> userFolder(UserFolder folder);

}  // namespace vorm::platform
