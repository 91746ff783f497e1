#include "platform/env/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorm::platform {

namespace {

std::optional<std::string> home() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

// The folder named by the user-dirs file, or "" when it names none.
std::string fromUserDirs(const std::string& homeFolder, const std::string& key) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file = (config && *config ? std::string(config) : homeFolder + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=\"", 0) != 0 || line.size() < key.size() + 3 || line.back() != '"') continue;
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        if (value.rfind("$HOME", 0) == 0) value = homeFolder + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return "";
}

}  // namespace

std::optional<std::filesystem::path> userFolder(UserFolder folder) {
    const std::optional<std::string> homeFolder = home();
    if (!homeFolder) return std::nullopt;
    const bool documents = folder == UserFolder::Documents;
    const std::string named = fromUserDirs(*homeFolder, documents ? "XDG_DOCUMENTS_DIR" : "XDG_DOWNLOAD_DIR");
    if (!named.empty()) return std::filesystem::path(named);
    return std::filesystem::path(*homeFolder) / (documents ? "Documents" : "Downloads");
}

}  // namespace vorm::platform
