/*
 * Checks the path helpers against the real environment, file system and running program. The cases
 * cover joining parts, expanding %NAME% references, creating chains of directories and finding
 * files beside the executable. TEMP and PROGRAMDATA must both be set, because their values become
 * strings without a null check. Directory tests work in a temporary folder of their own, except
 * the one on permissions, which uses a folder below TEMP.
 */
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;

namespace {

TEST(PathsTest, JoinPathEndsEveryPartWithSlash) {
    using VormUtil::joinPath;
    EXPECT_EQ(joinPath({"a", "b"}), "a/b/");
    EXPECT_EQ(joinPath({"C:", "x"}), "C:/x/");
    EXPECT_EQ(joinPath({}), "");
    // An empty part still adds its slash: "" gives "/", "tmp" gives "tmp/" and the last "" gives
    // "/", together "/tmp//".
    EXPECT_EQ(joinPath({"", "tmp", ""}), "/tmp//");
    EXPECT_EQ(joinPath({" a "}), " a /");
}

TEST(PathsTest, ExpandEnvUsesTheEnvironment) {
    const std::string temp = std::getenv("TEMP");
    EXPECT_EQ(VormUtil::expandEnv("%TEMP%\\Harlund\\VORM\\"), temp + "\\Harlund\\VORM\\");
    // The name between the percent signs is matched without regard to case, although environment
    // names on this platform are case-sensitive.
    EXPECT_EQ(VormUtil::expandEnv("%temp%/x"), temp + "/x");
    EXPECT_EQ(VormUtil::expandEnv("%PROGRAMDATA%/Harlund/Vorm/caches/"),
              std::string(std::getenv("PROGRAMDATA")) + "/Harlund/Vorm/caches/");
    // An unknown name stays in the text, percent signs included, instead of becoming empty.
    EXPECT_EQ(VormUtil::expandEnv("%VORM_NO_SUCH_VARIABLE%/x"), "%VORM_NO_SUCH_VARIABLE%/x");
    EXPECT_EQ(VormUtil::expandEnv(""), "");
}

TEST(PathsTest, CreateDirectoriesMakesTheMissingLevels) {
    vormtest::TempDir dir;
    // The first level exists already, so the call has to accept "a" and make only "b" and "c".
    fs::create_directory(dir / "a");
    const std::string windowsStyle = dir.path().string() + "\\a\\b\\c";
    EXPECT_TRUE(VormUtil::createDirectories(windowsStyle));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(VormUtil::createDirectories(windowsStyle)) << "existing path";
    EXPECT_TRUE(VormUtil::createDirectories(dir.path().string() + "/x//y/"));
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
}

TEST(PathsTest, CreateDirectoriesRefusesAFileInTheWay) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "f", "x");
    EXPECT_FALSE(VormUtil::createDirectories((dir / "f").string()));
    EXPECT_FALSE(VormUtil::createDirectories((dir / "f" / "g").string()));
}

TEST(PathsTest, CreateDirectoriesBelowTempArePrivate) {
    const std::string folder = VormUtil::expandEnv("%TEMP%/Harlund/Vorm/NativeClient/");
    ASSERT_TRUE(VormUtil::createDirectories(folder));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves group and others without access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(PathsTest, ModulePathIsBesideTheProgram) {
    const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(VormUtil::modulePath("cfg/a.xml"), folder + "cfg/a.xml");
    EXPECT_EQ(VormUtil::modulePath("UnitSpec.xml"), folder + "UnitSpec.xml");
    EXPECT_EQ(VormUtil::modulePath("/abs/x"), "/abs/x");
    EXPECT_THROW(VormUtil::modulePath(""), std::out_of_range);

    // The limit of 260 applies to the argument alone: 260 characters pass although the folder
    // makes the result longer, and 261 throw.
    const std::string longest(260, 'x');
    EXPECT_EQ(VormUtil::modulePath(longest), folder + longest);
    try {
        VormUtil::modulePath(longest + "x");
        // Reached only when nothing was thrown; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "path length exceeds: 260");
    }
}

}  // namespace
