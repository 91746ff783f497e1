// Writes the files under a source folder onto a volume folder as one transfer, each at its path
// below the source: kyd_write_tree source volume. Exits 0 when the transfer holds, 1 when it
// fails, 2 when the source cannot be read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "KydExtension/VolumeTree.h"

int main(int argc, char* argv[]) {
    namespace fs = std::filesystem;
    if (argc != 3) return 2;
    const fs::path source = argv[1];
    std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator file(source, error), end; !error && file != end; file.increment(error)) {
        if (!file->is_regular_file()) continue;
        std::ifstream input(file->path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        if (!input && !input.eof()) return 2;
        const fs::path relative = fs::relative(file->path(), source);
        const std::string folder = relative.has_parent_path() ? relative.parent_path().generic_string() + "/" : "";
        entries.emplace(Vorm::Fs::FileDetails(relative.filename().string(), folder),
                        std::make_shared<std::istringstream>(std::move(content)));
    }
    if (error) return 2;
    return kyd::WriteVolumeTree(argv[2], entries) ? 0 : 1;
}
