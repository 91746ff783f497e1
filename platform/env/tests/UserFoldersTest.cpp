/*
 * Checks the folder lookup in three states of user-dirs.dirs: no file, two usable entries, and one
 * unusable entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/env/UserFolders.h"
#include "testsupport/TestEnv.h"

namespace {

using vorm::platform::UserFolder;
using vorm::platform::userFolder;

TEST(UserFolders, TheUserDirsEntryElseTheHomeFolder) {
    // HOME and XDG_CONFIG_HOME must both be set before this test runs, since a string cannot be
    // built from a null pointer.
    const std::string home = std::getenv("HOME");
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(userFolder(UserFolder::Documents)->string(), home + "/Documents");
    EXPECT_EQ(userFolder(UserFolder::Downloads)->string(), home + "/Downloads");
    vormtest::writeFile(config + "/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n"
                        "XDG_DOWNLOAD_DIR=\"/srv/d\xC3\xA9p\xC3\xB4ts\"\n");
    EXPECT_EQ(userFolder(UserFolder::Documents)->string(), home + "/Mes documents");
    EXPECT_EQ(userFolder(UserFolder::Downloads)->string(), "/srv/d\xC3\xA9p\xC3\xB4ts");
    // This entry has no quotes and is relative, so it is ignored and the default comes back.
    vormtest::writeFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=relative\n");
    EXPECT_EQ(userFolder(UserFolder::Documents)->string(), home + "/Documents");
    std::remove((config + "/user-dirs.dirs").c_str());
}

}  // namespace
