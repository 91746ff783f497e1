// End to end: "GetFilesList" and "GetFile" over the QR-code folder of a temp home folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "KydExtension/QRCodeImages.h"
#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// Minor page faults of a process so far (field 10 of /proc/<pid>/stat).
unsigned long long minorFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so the search takes the last ')'. Skipping it and the space after it puts the
    // stream at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Reads fields 3 to 9, seven in all, and leaves field 10 as the next one.
    for (int i = 3; i < 10 && fields >> field;) ++i;
    unsigned long long faults = 0;
    fields >> faults;
    return faults;
}

// HOME and XDG_CONFIG_HOME point into the temp folder, so the tester's own documents play no part.
// The image folder is only named here and not made, which the test for a missing folder relies on.
struct QRCodeImages : ::testing::Test {
    TempDir home;
    fs::path folder = home / "Documents" / "QRCodeFolder";
    ExtensionHarness kyd{KYD_EXTENSION, kydOptions({}, {"HOME=" + home.path().string(),
                                                        "XDG_CONFIG_HOME=" + (home / "config").string()})};
    long long id = 0;

    // Sets a whole-second modification time, so the date order comes from the test and not from
    // the clock. A failed ASSERT leaves only this helper; the calling test goes on.
    void image(const std::string& name, const std::string& bytes, time_t modified) {
        writeFile(folder / name, bytes);
        const utimbuf times{modified, modified};
        ASSERT_EQ(::utime((folder / name).c_str(), &times), 0);
    }
    COtxValue list(const std::string& orderBy, bool ascending) {
        return ask(kyd, "GetFilesList", ++id,
                   mapOf({{"orderBy", COtxString(orderBy)}, {"orderAscend", COtxBool(ascending)}}));
    }
    COtxValue file(const std::string& name) {
        return ask(kyd, "GetFile", ++id, mapOf({{"filename", COtxString(name)}}));
    }
};

TEST(ImageRule, EndingsAsTheExpressionWouldMatch) {
    // The ending counts in all lower or all upper case, but not mixed. A path must start with '/',
    // a line break in the name spoils it, and a bare ending is enough as a name only after a
    // folder.
    const struct {
        const char* path;
        bool image;
    } cases[] = {
        {"/q/a.png", true}, {"/q/b.JPG", true},    {"/q/c.Png", false},  {"/q/d.jpeg", false}, {"/q/e f.PNG", true},
        {"/q/.png", true},  {"/q/x\n.png", false}, {" /q/a.png", false}, {".png", false},      {"/q/a.png.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kyd::IsImagePath(c.path), c.image) << c.path;
}

TEST_F(QRCodeImages, ListsImagesByNameAndByDate) {
    // Names and dates disagree on purpose: a.png sorts first by name but is 100 seconds newer than
    // b.JPG. It shares its time with the quoted name, so that pair is ordered by name, and a
    // descending list turns the pair round as well.
    image("b.JPG", "b", 1700000000);
    image("a.png", "a", 1700000100);
    image("c.Png", "c", 1700000000);
    image("same\"\\second.png", "s", 1700000100);
    image("latin1-\xe9t\xe9.png", "x", 1700000000);  // not UTF-8: no request could name it
    // A folder with an image's name must not be listed.
    fs::create_directories(folder / "sub.png");
    // filesList is one string holding the text of a JSON array, hence the raw strings below with
    // the quote and backslash still escaped.
    const auto filesList = [&](const std::string& orderBy, bool ascending) {
        return member(member(list(orderBy, ascending), "value"), "filesList");
    };
    EXPECT_EQ(filesList("name", true), COtxString(R"(["a.png","b.JPG","same\"\\second.png"])"));
    EXPECT_EQ(filesList("name", false), COtxString(R"(["same\"\\second.png","b.JPG","a.png"])"));
    EXPECT_EQ(filesList("date", true), COtxString(R"(["b.JPG","a.png","same\"\\second.png"])"));
    EXPECT_EQ(filesList("date", false), COtxString(R"(["same\"\\second.png","a.png","b.JPG"])"));
    // Parsing the text must give back the file's real name, so a page can send it on to GetFile.
    EXPECT_EQ(OTX::FromJSON(filesList("name", true).String()).List()[2], COtxString("same\"\\second.png"));
    // The order words are case-sensitive. With images present a wrong one is a request error.
    const COtxValue wrong = list("Name", true);
    EXPECT_EQ(typeOf(wrong), "Fail");
    EXPECT_EQ(member(wrong, "value"), COtxString("request error"));
}

TEST_F(QRCodeImages, SameSecondFilesByDateFollowTheirNames) {
    // Within one second the name decides, whatever the fractions of the second say.
    const struct {
        // By full time the order would be z (0.1 s), x (0.5 s), y (0.9 s); by name it is x, y, z,
        // so the expected lists show which of the two decided.
        const char* name;
        long nanoseconds;
    } files[] = {{"z.png", 100000000}, {"y.png", 900000000}, {"x.JPG", 500000000}};
    for (const auto& f : files) {
        writeFile(folder / f.name, "q");
        const timespec times[2] = {{1700000200, f.nanoseconds}, {1700000200, f.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / f.name).c_str(), times, 0), 0);
    }
    image("w.png", "w", 1700000199);
    EXPECT_EQ(member(member(list("date", true), "value"), "filesList"),
              COtxString(R"(["w.png","x.JPG","y.png","z.png"])"));
    EXPECT_EQ(member(member(list("date", false), "value"), "filesList"),
              COtxString(R"(["z.png","y.png","x.JPG","w.png"])"));
}

TEST_F(QRCodeImages, EmptyOrMissingFolderFails) {
    const COtxValue missing = list("name", true);
    EXPECT_EQ(typeOf(missing), "Fail");
    // For a missing folder just the presence of a message is checked, not its wording.
    EXPECT_NE(member(missing, "value").String(), "");
    fs::create_directories(folder);
    image("notes.txt", "x", 1700000000);
    // "Name" is no valid order, yet the answer is still "No file found": an empty result is
    // reported before the order is looked at.
    for (const char* orderBy : {"name", "Name"}) {
        const COtxValue empty = list(orderBy, true);
        EXPECT_EQ(typeOf(empty), "Fail");
        EXPECT_EQ(member(empty, "value"), COtxString("No file found"));
    }
}

TEST_F(QRCodeImages, GetFileEncodesTheExactName) {
    image("m.png", "\x4D", 1700000000);
    image("empty.png", "", 1700000000);
    // 3 MiB + 1 byte leaves one byte over after the groups of three, so the text must end in "==".
    // The shifted index changes the pattern every 128 bytes, so blocks lost or swapped on the way
    // would show.
    std::string big(3 * 1024 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 7));
    image("big.jpg", big, 1700000000);
    const COtxValue m = file("m.png");
    // 0x4D is 01001101; its first six bits, 010011, are 19 or 'T', and the last two, padded to
    // 010000, are 16 or 'Q'.
    EXPECT_EQ(member(m, "value"),
              mapOf({{"filename", COtxString("m.png")}, {"fileEncodedBase64", COtxString("TQ==")}}));
    // An empty file is a success with an empty text, not a failure.
    EXPECT_EQ(member(member(file("empty.png"), "value"), "fileEncodedBase64"), COtxString(""));

    // The same text as coreutils base64 of the file.
    const std::string command = "base64 -w0 '" + (folder / "big.jpg").string() + "'";
    int status = -1;
    // -w0 turns off the line breaks that base64 puts in by default, so the two texts can be
    // compared whole.
    const std::string expected = vormtest::commandOutput(command, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(member(member(file("big.jpg"), "value"), "fileEncodedBase64"), COtxString(expected));

    const COtxValue wrongCase = file("M.PNG");
    EXPECT_EQ(typeOf(wrongCase), "Fail");
    EXPECT_EQ(member(wrongCase, "value"), COtxString("file requested not found"));
    EXPECT_EQ(member(file("../m.png"), "value"), COtxString("file requested not found"));
    // Both .png and .PNG are accepted endings, so a.PNG can fail here only because the name
    // differs in case from the file's.
    image("a.png", "a", 1700000000);
    const COtxValue upperExtension = file("a.PNG");
    EXPECT_EQ(typeOf(upperExtension), "Fail");
    EXPECT_EQ(member(upperExtension, "value"), COtxString("file requested not found"));
}

TEST_F(QRCodeImages, RepeatedLargeImagesReuseTheExtensionsMemory) {
    // Whichever worker serves it, a request for the same large image takes the blocks the
    // previous one freed instead of faulting in fresh pages for its text and envelopes.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build's allocator holds freed blocks in quarantine and takes no allocator policy";
#endif
    constexpr std::size_t Size = 4 << 20;
    image("large.png", std::string(Size, '\x5a'), 1700000000);
    // The first requests may grow the heap, so they are left out of the count.
    for (int warm = 0; warm < 2; ++warm) ASSERT_EQ(typeOf(file("large.png")), "Success");
    const unsigned long long before = minorFaults(kyd.pid());
    constexpr int Requests = 8;
    for (int i = 0; i < Requests; ++i) ASSERT_EQ(typeOf(file("large.png")), "Success");
    const unsigned long long perRequest = (minorFaults(kyd.pid()) - before) / Requests;
    // The limit is 4194304 / 4096 / 64 = 16 pages for each request. The base64 text alone is
    // 5592408 bytes, about 1366 pages of 4096 bytes, so even one fresh buffer for it would go far
    // over.
    EXPECT_LT(perRequest, Size / 4096 / 64) << "pages faulted in per request";
}

TEST_F(QRCodeImages, AnImageAbove64MiBIsNoFileFound) {
    image("huge.png", "", 1700000000);
    // One byte over the limit, 67108865 bytes. The file does exist, so the answer is "No file
    // found" and not the "file requested not found" of an unknown name.
    fs::resize_file(folder / "huge.png", 64u * 1024 * 1024 + 1);  // sparse: never read whole
    const COtxValue huge = file("huge.png");
    EXPECT_EQ(typeOf(huge), "Fail");
    EXPECT_EQ(member(huge, "value"), COtxString("No file found"));
}

TEST_F(QRCodeImages, AnUnreadableImageIsNoFileFound) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    image("locked.png", "x", 1700000000);
    // The folder can still be listed, so the name is found and only opening the file fails.
    fs::permissions(folder / "locked.png", fs::perms::none);
    EXPECT_EQ(member(file("locked.png"), "value"), COtxString("No file found"));
}

}  // namespace
