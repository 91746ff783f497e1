/*
 * Runs the eraser on real temporary trees, checking both what must go and what must survive beside
 * the root.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/usbstorage/FolderEraser.h"
#include "testsupport/TestEnv.h"

using vorm::platform::eraseFolderContent;
namespace fs = std::filesystem;

TEST(FolderEraser, EmptiesDeepTreesAndRemovesLinksWithoutFollowingThem) {
    vormtest::TempDir dir;
    const fs::path root = dir / "root";
    fs::path deep = root;
    // 100 levels stay below MaxEraseDepth, so the whole tree has to go.
    for (int i = 0; i < 100; ++i) deep /= "d";
    vormtest::writeFile(deep / "leaf", "x");
    vormtest::writeFile(dir / "outside/file", "o");
    fs::create_symlink(dir / "outside", root / "folderLink");
    fs::create_symlink(dir / "outside/file", deep / "fileLink");
    fs::create_symlink("dangling", root / "dangling");
    std::vector<std::string> failures;
    EXPECT_TRUE(eraseFolderContent(root.string(), failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(fs::is_empty(root));
    // The file behind both links must still be there: only the links were removed.
    EXPECT_TRUE(fs::exists(dir / "outside/file"));
}

TEST(FolderEraser, RefusesWhatIsNoFolder) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "file", "f");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    // O_DIRECTORY refuses the file and O_NOFOLLOW the link, although it leads to a real folder.
    // Each case must report the root itself as its only failure.
    for (const fs::path& root : {dir / "file", dir / "link", dir / "missing"}) {
        std::vector<std::string> failures;
        EXPECT_FALSE(eraseFolderContent(root.string(), failures));
        EXPECT_EQ(failures, std::vector<std::string>{root.string()});
    }
    EXPECT_TRUE(fs::exists(dir / "file"));
}
