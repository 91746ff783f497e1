// Build files list their sources by name: a source file that no target names is never compiled,
// and a test in it never runs. Every C and C++ source file of the tree is in the build's
// compilation database, by itself or through a unity source of the build that includes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testsupport/TestEnv.h"
#include "testsupport/tests/SourceTree.h"

namespace {

namespace fs = std::filesystem;

// The quoted paths that follow each occurrence of key in text.
std::set<fs::path> pathsAfter(const std::string& text, const std::string& key) {
    std::set<fs::path> paths;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        const std::size_t end = text.find('"', at);
        if (end == std::string::npos) break;
        paths.insert(fs::weakly_canonical(fs::path(text.substr(at, end - at))));
    }
    return paths;
}

std::set<fs::path> compiledFiles() {
    const std::string database = vormtest::readFile(fs::path(VORM_BINARY_DIR) / "compile_commands.json");
    std::set<fs::path> files;
    for (const fs::path& file : pathsAfter(database, "\"file\": \"")) {
        // A unity source (unity_<n>_cxx.cxx, unity_<n>_c.c) compiles the sources it includes.
        if (file.filename().string().rfind("unity_", 0) == 0 && file.parent_path().filename() == "Unity") {
            for (const fs::path& source : pathsAfter(vormtest::readFile(file), "#include \"")) files.insert(source);
        } else {
            files.insert(file);
        }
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
