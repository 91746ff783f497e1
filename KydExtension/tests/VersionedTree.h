#pragma once
// The tree the stick tests transfer: three files in two folders, each holding its version's name,
// a blank and its path, so that a test reads which version of each a volume holds.
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/StreamTypes.h"
#include "testsupport/TestEnv.h"

namespace kydtest {

using Entries = std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>;

inline const char* const VersionedFiles[] = {"a.bin", "c.bin", "new/deep/b.bin"};

// The entries of the version's tree.
inline Entries transferOf(const std::string& version) {
    Entries all;
    for (const std::filesystem::path path : VersionedFiles) {
        const std::string folder = path.has_parent_path() ? path.parent_path().string() + "/" : "";
        all.emplace(Vorm::Fs::FileDetails(path.filename().string(), folder),
                    std::make_shared<std::istringstream>(version + " " + path.string()));
    }
    return all;
}

// The version of each file under volume: "(missing)", or the whole content when it is no version
// of it.
inline std::map<std::string, std::string> versionsOn(const std::filesystem::path& volume) {
    std::map<std::string, std::string> versions;
    for (const std::string path : VersionedFiles) {
        const std::filesystem::path file = volume / path;
        std::string content = std::filesystem::is_regular_file(file) ? vormtest::readFile(file) : "(missing)";
        if (content.ends_with(" " + path)) content.resize(content.size() - path.size() - 1);
        versions[path] = content;
    }
    return versions;
}

}  // namespace kydtest
