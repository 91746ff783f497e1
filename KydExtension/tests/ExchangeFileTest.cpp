// End to end: "ModifyKydFenkExchangeFile" writes and deletes the dealer tool's exchange file in
// the mapped temp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KydExtension/ModifyKydFenkExchangeFile.h"
#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// The order of the members matters: folder, file and the process options are all built from tmp,
// and in reverse the process is gone before tmp is.
struct ExchangeFile : ::testing::Test {
    TempDir tmp;
    fs::path folder = tmp / "Harlund";
    fs::path file = folder / "KYD_FENK_ExchangeData.xml";
    // All three usual names of the temp folder point to the test's own, so whichever the extension
    // reads, it stays inside it.
    ExtensionHarness kyd{KYD_EXTENSION, kydOptions({}, {"TEMP=" + tmp.path().string(), "TMP=" + tmp.path().string(),
                                                        "TMPDIR=" + tmp.path().string()})};
    long long id = 0;

    COtxValue modify(long long action, const std::string& content) {
        return ask(kyd, "ModifyKydFenkExchangeFile", ++id,
                   mapOf({{"action", COtxInt(action, 2)}, {"fileContent", COtxString(content)}}));
    }
    // The answer carries just this general text with the action number; the reason goes to the
    // log.
    void expectFailure(const COtxValue& answer, const std::string& action) {
        EXPECT_EQ(typeOf(answer), "Fail");
        EXPECT_EQ(member(answer, "value"),
                  COtxString("Failed to modifying KYD FENK exchange file (action: " + action + ")."));
    }
    std::string log() { return readFile(tmp / "Harlund/VORM/kydextension.log"); }
};

TEST(ExchangeFileContent, OnlyBareLineFeedsBecomeCrLf) {
    // In "a\nb\r\nc" only the first line feed gains a carriage return, the second already has one.
    // A lone carriage return and the two bytes of a non-ASCII letter pass unchanged.
    const struct {
        std::string content, stored;
    } cases[] = {
        {"", ""},       {"a\nb\r\nc", "a\r\nb\r\nc"},           {"\n\n", "\r\n\r\n"},
        {"x\r", "x\r"}, {"<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(kyd::ModifyKydFenkExchangeFile::WithCrLf(c.content), c.stored);
}

TEST_F(ExchangeFile, WritesReplacesAndDeletes) {
    EXPECT_EQ(member(modify(1, "a\nb\r\nc"), "value"), COtxMap());  // the folder is made
    EXPECT_EQ(readFile(file), "a\r\nb\r\nc");
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: the folder is open to its
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(member(modify(1, "second"), "value"), COtxMap());
    // The new text has 6 bytes and the old one 7, so writing over it without cutting the rest
    // would leave "secondc".
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(member(modify(1, ""), "value"), COtxMap());
    // Empty content writes an empty file; it does not count as a deletion.
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(member(modify(4294967296LL, "ignored"), "value"), COtxMap());  // 2^32 is action 0
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(member(modify(0, ""), "value"), COtxMap());  // nothing to delete
    // A temporary file left by any of the writes above would show up here as a non-folder entry.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_TRUE(entry.is_directory()) << "left behind: " << entry.path();  // only the log folder
    }
}

TEST_F(ExchangeFile, RefusalsAndFailuresAnswerThePartsText) {
    expectFailure(modify(2, "x"), "2");
    EXPECT_NE(log().find("Exception modifying KYD FENK exchange file: Invalid_Action: Action code 2 is not supported."),
              std::string::npos);
    // Without "fileContent" the value library's failure, before the file is touched.
    EXPECT_EQ(member(modify(1, "kept"), "value"), COtxMap());
    // Action 0 would delete the file, so finding "kept" afterwards proves that the parameters are
    // read before anything is done.
    const COtxValue noContent = ask(kyd, "ModifyKydFenkExchangeFile", ++id, mapOf({{"action", COtxInt(0, 2)}}));
    EXPECT_EQ(typeOf(noContent), "Fail");
    EXPECT_NE(member(noContent, "value"), COtxString("Failed to modifying KYD FENK exchange file (action: 0)."));
    EXPECT_NE(member(noContent, "value").ToString().String().find("fileContent"), std::string::npos);
    EXPECT_EQ(readFile(file), "kept");
    // The file has to go first, as a folder cannot be made under the same name.
    fs::remove(file);

    // A folder in the way: the write fails, never {}.
    fs::create_directories(file / "inside");
    expectFailure(modify(1, "x"), "1");
    expectFailure(modify(0, "x"), "0");
}

TEST_F(ExchangeFile, APlantedLinkIsReplacedItsTargetUntouched) {
    fs::create_directories(folder);
    // Made with the owner-only permissions the extension gives the folder itself, so the link is
    // the only unusual thing here.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path victim = tmp / "victim";
    writeFile(victim, "keep");
    // A write that followed the link would end up in the victim. Instead the link's name becomes a
    // regular file with the new content.
    fs::create_symlink(victim, file);
    EXPECT_EQ(member(modify(1, "new"), "value"), COtxMap());
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(readFile(victim), "keep");
}

TEST_F(ExchangeFile, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    // The folder already exists under the right name, but its owner is not the user of the
    // process, so nothing may be written into it.
    expectFailure(modify(1, "x"), "1");
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
