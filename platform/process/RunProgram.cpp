/*
 * Finds a command-line tool by its bare name, trying each folder of PATH in order and the two
 * system folders after them, so a match in PATH wins.
 */
#include "platform/process/RunProgram.h"

#include <cstdlib>
#include <unistd.h>

namespace vorm::platform {

std::optional<std::filesystem::path> findTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string folders;
    if (const char* path = std::getenv("PATH")) folders = path;
    // With PATH unset this leaves a leading colon, whose empty piece the loop skips.
    folders += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        // Folders can carry the execute bit too, hence the regular-file test.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace vorm::platform
