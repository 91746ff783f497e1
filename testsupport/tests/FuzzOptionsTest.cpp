// The fuzz targets' sanitizer defaults name the suppression file by its path in the checkout:
// a program built with them (clang's sanitizers, as the fuzz build) starts whatever the path holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzOptions, ASanitizedProgramStartsWhateverTheSuppressionPathHolds) {
    for (const char* folder : {"a b", "a:b", "a \"b\""}) {
        SCOPED_TRACE(folder);
        vormtest::TempDir temp;
        const fs::path suppressions = temp / folder / "ubsan-fuzz.supp";
        fs::create_directories(suppressions.parent_path());
        fs::copy_file(fs::path(VORM_SOURCE_DIR) / "cmake/ubsan-fuzz.supp", suppressions);
        vormtest::writeFile(temp / "main.cpp", "int main() { return 0; }\n");
        vormtest::writeFile(temp / "path.h", "#define VORM_UBSAN_SUPPRESSIONS R\"(" + suppressions.string() + ")\"\n");
        const fs::path probe = temp / "probe";
        int exitCode = -1;
        const std::string built = vormtest::commandOutput(
            "clang++ -std=c++20 -fsanitize=address,undefined -include '" + (temp / "path.h").string() + "' -o '" +
                probe.string() + "' '" + VORM_SOURCE_DIR + "/testsupport/FuzzOptions.cpp' '" +
                (temp / "main.cpp").string() + "' 2>&1",
            exitCode);
        ASSERT_EQ(exitCode, 0) << built;
        const std::string said = vormtest::commandOutput("'" + probe.string() + "' 2>&1", exitCode);
        EXPECT_EQ(exitCode, 0) << said;
        EXPECT_EQ(said, "");
    }
}

}  // namespace
