/*
 * Walks the tree depth first, pruning unwanted folders as it meets them and collecting matching
 * files relative to the top.
 */
#include "testsupport/tests/SourceTree.h"

#include <set>

namespace vormtest {

std::vector<std::string> sourcesOfTree(const std::filesystem::path& top) {
    static const std::set<std::string> extensions{".h", ".hpp", ".c", ".cc", ".cpp"};
    std::vector<std::string> result;
    for (auto it = std::filesystem::recursive_directory_iterator(top);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            // Takes effect when the iterator next advances. Any folder name starting with "build"
            // matches, "builder" too; top itself is never tested.
            if (name.rfind('.', 0) == 0 || name.rfind("build", 0) == 0) it.disable_recursion_pending();
            continue;
        }
        // Extensions match case-sensitively: "a.CPP" is left out.
        if (it->is_regular_file() && extensions.count(it->path().extension().string()))
            result.push_back(std::filesystem::relative(it->path(), top).generic_string());
    }
    return result;
}

}  // namespace vormtest
