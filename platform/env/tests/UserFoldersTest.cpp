#include "platform/env/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/TestEnv.h"

namespace {

using vorm::platform::UserFolder;
using vorm::platform::userFolder;

TEST(UserFoldersTest, UserDirsEntryElseTheFolderInHome) {
    vormtest::TempDir config;
    const std::string home = std::getenv("HOME");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_EQ(userFolder(UserFolder::Downloads), std::filesystem::path(home) / "Downloads");
    EXPECT_EQ(userFolder(UserFolder::Documents), std::filesystem::path(home) / "Documents");

    const struct {
        std::string file;
        std::string downloads;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n", home + "/Heruntergeladen"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"/srv/dl\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/srv/dl"},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEsick\"\n", home + "/Downloads"},
        {"XDG_DOWNLOAD_DIR_OTHER=\"/x\"\n", home + "/Downloads"},
    };
    for (const auto& c : cases) {
        vormtest::writeFile(config / "user-dirs.dirs", c.file);
        EXPECT_EQ(userFolder(UserFolder::Downloads), std::filesystem::path(c.downloads)) << c.file;
    }
    vormtest::writeFile(config / "user-dirs.dirs", cases[1].file);
    EXPECT_EQ(userFolder(UserFolder::Documents), std::filesystem::path(home) / "Docs");
    if (saved) setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
