#pragma once
// The user's own folders, as the desktop names them: the XDG user-dirs entry
// (XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs; "$HOME/..." or an absolute path), else $HOME/Documents and
// $HOME/Downloads. The folder is named, not created.
#include <filesystem>

namespace vorm::platform {

enum class UserFolder { Documents, Downloads };

std::filesystem::path userFolder(UserFolder which);

}  // namespace vorm::platform
