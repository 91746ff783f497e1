// Build files list their sources by name: a source file that no target names is never compiled,
// and a test in it never runs. Every C and C++ source file of the tree is in the build's
// compilation database.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testsupport/TestEnv.h"
#include "testsupport/tests/SourceTree.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> compiledFiles() {
    const std::string database = vormtest::readFile(fs::path(VORM_BINARY_DIR) / "compile_commands.json");
    static const std::string key = "\"file\": \"";
    std::set<fs::path> files;
    for (std::size_t at = database.find(key); at != std::string::npos; at = database.find(key, at)) {
        at += key.size();
        const std::size_t end = database.find('"', at);
        if (end == std::string::npos) break;
        files.insert(fs::weakly_canonical(fs::path(database.substr(at, end - at))));
    }
    return files;
}

TEST(SourceTree, EverySourceFileIsCompiled) {
    const std::set<fs::path> compiled = compiledFiles();
    ASSERT_FALSE(compiled.empty());
    const fs::path top = VORM_SOURCE_DIR;
    for (const std::string& source : vormtest::sourcesOfTree(top)) {
        const std::string extension = fs::path(source).extension().string();
        if (extension == ".h" || extension == ".hpp") continue;
        if (!VORM_BENCH_BUILT && source.rfind("bench/", 0) == 0) continue;
        EXPECT_TRUE(compiled.count(fs::weakly_canonical(top / source)))
            << source << " is named by no target of its folder's build file";
    }
}

}  // namespace
