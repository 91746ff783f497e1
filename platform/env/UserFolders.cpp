/*
 * Finds a user folder by reading the desktop's user-dirs file afresh on every call, with no cache,
 * and falls back to a fixed name below the home folder when no entry passes the checks.
 */
#include "platform/env/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vorm::platform {

namespace {

std::string home() {
    const char* value = std::getenv("HOME");
    return value ? value : "";
}

// The entry's folder; "" when the file has no usable entry (an unquoted, relative or empty one).
std::string userDirsEntry(const std::string& key) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path file =
        (config && *config ? std::filesystem::path(config) : std::filesystem::path(home()) / ".config") /
        "user-dirs.dirs";
    std::ifstream in(file);
    std::string line, found;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(start + key.size() + 1);
        // The size check is needed because a lone quote would pass as both the opening and the
        // closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // Only a whole $HOME is replaced: with HOME=/home/h, "$HOME/Docs" becomes /home/h/Docs,
        // while "$HOMEWORK" stays as it is and fails the absolute test below.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) value = home() + value.substr(5);
        if (!value.empty() && value.front() == '/') found = value;  // the last entry counts
    }
    return found;
}

}  // namespace

std::filesystem::path userFolder(UserFolder which) {
    const bool downloads = which == UserFolder::Downloads;
    const std::string entry = userDirsEntry(downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DOCUMENTS_DIR");
    if (!entry.empty()) return entry;
    return std::filesystem::path(home()) / (downloads ? "Downloads" : "Documents");
}

}  // namespace vorm::platform
