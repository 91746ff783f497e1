#pragma once
// The temporary files that transfers onto a volume make (".kyd-" ... ".tmp"), as tests find them.
#include <filesystem>
#include <string>
#include <vector>

namespace kydtest {

// Every path under folder whose name is a temporary file's.
inline std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".kyd-") && name.ends_with(".tmp")) found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace kydtest
