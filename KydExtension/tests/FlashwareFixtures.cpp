/*
 * Builds stored flashware from the inside out: the members become the inner ZIP, ruvexOfInner puts
 * that first in an outer ZIP and seals the whole, and storeFlashware writes the result below the
 * cache folder. The two readers let a test compare folders before and after a run.
 */
#include "KydExtension/tests/FlashwareFixtures.h"

#include "Quenda/tests/QuendaTestSupport.h"
#include "testsupport/TestEnv.h"
#include "util/Paths.h"

namespace kydtest {

namespace fs = std::filesystem;

fs::path cacheFolder() { return VormUtil::expandEnv("%PROGRAMDATA%/Harlund/Vorm/caches/external"); }

void storeFlashware(const std::string& name, const std::string& stored, const std::string& category) {
    fs::create_directories(cacheFolder() / category);
    vormtest::writeFile(cacheFolder() / category / name, stored);
}

std::string ruvex(const std::vector<fstest::ZipMember>& members) { return ruvexOfInner(fstest::makeZip(members)); }

std::string ruvexOfInner(const std::string& inner) {
    return quendatest::seal(fstest::makeZip({{"inner.zip", inner}, {"second.bin", "not used"}}));
}

std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Links are left out, so the content of a target is not taken for a file of this folder.
        if (entry.is_regular_file() && !entry.is_symlink())
            tree[fs::relative(entry.path(), folder).string()] = vormtest::readFile(entry.path());
    }
    return tree;
}

std::set<std::string> pathsUnder(const fs::path& folder) {
    std::set<std::string> paths;
    std::error_code ec;
    // With the error code a missing folder gives an empty set instead of an exception.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        paths.insert(it->path().string());
    return paths;
}

}  // namespace kydtest
