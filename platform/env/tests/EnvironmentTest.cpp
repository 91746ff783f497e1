/*
 * Checks the variable mapping, reference expansion, path handling and folder creation by changing
 * the process's real environment. The shared fixture records a fixed list of variables before each
 * test and restores them afterwards, so changes do not carry over to the next test. Several folder
 * tests point TEMP at a chosen place, because the rules for mode and ownership depend on whether a
 * path lies below the temp folder. Two tests depend on the user id: without root, one takes
 * another route and one is skipped.
 */
#include "platform/env/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;
using vorm::platform::createDirectories;
using vorm::platform::expandEnvironment;
using vorm::platform::getEnvironment;

namespace {

// Saves the variables the mapping reads and puts them back after each test.
class EnvironmentTest : public ::testing::Test {
protected:
    // Every variable that a test here sets or unsets must be in this list, or its change leaks
    // into later tests.
    static constexpr const char* kNames[] = {
        "TEMP",        "TMP",         "TMPDIR", "APPDATA",         "LOCALAPPDATA",  "PROGRAMDATA",
        "USERPROFILE", "SYSTEMDRIVE", "HOME",   "XDG_CONFIG_HOME", "XDG_DATA_HOME", "VormMixedCase"};
    void SetUp() override {
        for (const char* n : kNames)
            if (const char* v = std::getenv(n)) saved_[n] = v;
    }
    void TearDown() override {
        for (const char* n : kNames) {
            auto it = saved_.find(n);
            // A variable that was absent at the start is removed, not set to empty, because getenv
            // tells the two states apart.
            if (it == saved_.end())
                unsetenv(n);
            else
                setenv(n, it->second.c_str(), 1);
        }
    }
    static void unsetWindowsFolders() {
        for (const char* n : {"TEMP", "TMP", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "USERPROFILE", "SYSTEMDRIVE"})
            unsetenv(n);
    }
    std::map<std::string, std::string> saved_;
};

TEST_F(EnvironmentTest, NamesCompareWithoutCase) {
    setenv("VormMixedCase", "value", 1);
    EXPECT_EQ(getEnvironment("VormMixedCase"), "value");
    EXPECT_EQ(getEnvironment("VORMMIXEDCASE"), "value");
    EXPECT_EQ(getEnvironment("vormmixedcase"), "value");
    EXPECT_EQ(getEnvironment("VormNoSuchVariable"), std::nullopt);
    EXPECT_EQ(getEnvironment(""), std::nullopt);
}

TEST_F(EnvironmentTest, UnsetWindowsFoldersTakeLinuxDefaults) {
    unsetWindowsFolders();
    setenv("HOME", "/home/h", 1);
    setenv("TMPDIR", "/var/tmpdir", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    // Spellings such as tmp and LocalAppData show that the defaults, too, are found without regard
    // to case.
    const std::pair<const char*, const char*> withXdg[] = {
        {"TEMP", "/var/tmpdir"},  {"tmp", "/var/tmpdir"},     {"APPDATA", "/cfg"}, {"LocalAppData", "/cfg"},
        {"PROGRAMDATA", "/data"}, {"USERPROFILE", "/home/h"}, {"SYSTEMDRIVE", ""}};
    for (const auto& [name, expected] : withXdg) EXPECT_EQ(getEnvironment(name), expected) << name;

    // With TMPDIR and the XDG variables gone, the last-choice defaults apply; HOME=/home/h gives
    // /home/h/.config for APPDATA.
    unsetenv("TMPDIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    const std::pair<const char*, const char*> bare[] = {
        {"TEMP", "/tmp"}, {"APPDATA", "/home/h/.config"}, {"PROGRAMDATA", "/home/h/.local/share"}};
    for (const auto& [name, expected] : bare) EXPECT_EQ(getEnvironment(name), expected) << name;
    EXPECT_EQ(vorm::platform::tempDirectory(), fs::path("/tmp"));
}

TEST_F(EnvironmentTest, SetWindowsFoldersAreUsedAsTheyAre) {
    setenv("APPDATA", "C:\\Users\\x", 1);
    setenv("TEMP", "/elsewhere", 1);
    setenv("SYSTEMDRIVE", "C:", 1);
    EXPECT_EQ(getEnvironment("appdata"), "C:\\Users\\x");
    EXPECT_EQ(getEnvironment("SystemDrive"), "C:");
    EXPECT_EQ(vorm::platform::tempDirectory(), fs::path("/elsewhere"));
}

TEST_F(EnvironmentTest, ExpandsReferences) {
    setenv("TEMP", "/t", 1);
    setenv("VormMixedCase", "v", 1);
    // The percent sign that ends an unknown name can still open the next reference:
    // %VormNoSuchVariable%VormMixedCase% keeps its first part as written and ends in v.
    // Backslashes pass through expansion unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"%TEMP%\\Harlund\\VORM\\", "/t\\Harlund\\VORM\\"},
        {"%temp%/x", "/t/x"},
        {"plain", "plain"},
        {"", ""},
        {"%", "%"},
        {"%%", "%%"},
        {"100%", "100%"},
        {"%VormNoSuchVariable%", "%VormNoSuchVariable%"},
        {"%VormNoSuchVariable%VormMixedCase%", "%VormNoSuchVariablev"},
        {"a%VORMMIXEDCASE%b%TEMP%c", "avb/tc"},
        {"%SYSTEMDRIVE%/x", "/x"},
    };
    // Unset so that the last case meets the empty default, which turns %SYSTEMDRIVE%/x into /x.
    unsetenv("SYSTEMDRIVE");
    for (const auto& [in, expected] : cases) EXPECT_EQ(expandEnvironment(in), expected) << in;
}

TEST_F(EnvironmentTest, NormalisesBackslashes) {
    EXPECT_EQ(vorm::platform::normalisePath("C:\\a\\b/c"), "C:/a/b/c");
    EXPECT_EQ(vorm::platform::normalisePath(""), "");
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected special
    // bit also fails the comparison.
    return st.st_mode & 07777;
}

TEST_F(EnvironmentTest, FoldersBelowTempArePrivate) {
    const fs::path temp = vorm::platform::tempDirectory();
    const fs::path deep = temp / "priv" / "a" / "b";
    ASSERT_TRUE(createDirectories(deep));
    for (const fs::path& p : {temp / "priv", temp / "priv" / "a", deep}) EXPECT_EQ(modeOf(p), 0700u) << p;
    EXPECT_TRUE(createDirectories(deep)) << "an existing folder of ours is fine";
    EXPECT_TRUE(createDirectories(deep.string() + "/")) << "trailing separator";

    // Backslashes are separators.
    ASSERT_TRUE(createDirectories(temp.string() + "\\bs\\x"));
    EXPECT_TRUE(fs::is_directory(temp / "bs" / "x"));
}

TEST_F(EnvironmentTest, FoldersElsewhereFollowTheUmask) {
    vormtest::TempDir dir;  // below the isolated root, outside its temp folder
    // The temp folder becomes a sibling of pub, so pub/x is not below it and the private mode does
    // not apply.
    setenv("TEMP", (dir / "t").c_str(), 1);
    // The umask belongs to the whole process, so it is put back before the assertion, which can
    // leave the test early. Mode 0777 under umask 022 gives the expected 0755.
    const mode_t old = umask(022);
    const bool made = createDirectories(dir / "pub" / "x");
    umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(dir / "pub" / "x"), 0755u);
}

TEST_F(EnvironmentTest, FileInTheWayFails) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "file", "x");
    EXPECT_FALSE(createDirectories(dir / "file"));
    std::string why;
    EXPECT_FALSE(createDirectories(dir / "file" / "below", &why));
    EXPECT_EQ(why, (dir / "file").string() + " is not a folder");
    // With dir as the temp folder, the same paths now fall under the temp rules and must fail with
    // the same message.
    setenv("TEMP", dir.path().c_str(), 1);
    EXPECT_FALSE(createDirectories(dir / "file"));
    EXPECT_FALSE(createDirectories(dir / "file" / "below", &why));
    EXPECT_EQ(why, (dir / "file").string() + " is not a folder");
    EXPECT_FALSE(createDirectories("", &why));
    EXPECT_EQ(why, "no path");
}

TEST_F(EnvironmentTest, FolderOfAnotherUserBelowTempIsRefused) {
    vormtest::TempDir dir;
    fs::path foreign;
    if (geteuid() == 0) {
        setenv("TEMP", dir.path().c_str(), 1);
        foreign = dir / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    } else {
        // A normal user cannot give a folder away; treat "/" as the temp folder, where /usr
        // belongs to root.
        setenv("TEMP", "/", 1);
        foreign = "/usr";
    }
    EXPECT_FALSE(createDirectories(foreign));
    EXPECT_FALSE(createDirectories(foreign / "sub"));
}

TEST_F(EnvironmentTest, LinkPlantedBelowTempIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link owned by another user";
    vormtest::TempDir dir;
    setenv("TEMP", dir.path().c_str(), 1);
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / "link");
    // lchown changes the link itself. Its target still belongs to root, so the refusal has to come
    // from the link's owner.
    ASSERT_EQ(lchown((dir / "link").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(createDirectories(dir / "link" / "x"));
    // Nothing may have been created through the link before the refusal.
    EXPECT_FALSE(fs::exists(dir / "target" / "x"));
}

TEST_F(EnvironmentTest, ProgramFileIsThisTest) {
    const fs::path self = vorm::platform::programFile();
    EXPECT_TRUE(self.is_absolute());
    // This is the file name of the test binary, so renaming the build target means changing it
    // here too.
    EXPECT_EQ(self.filename(), "platform_env_tests");
    EXPECT_TRUE(fs::is_regular_file(self));
}

}  // namespace
