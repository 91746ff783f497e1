// End to end: "OpenDefaultBrowser" with a recording opener, "GetSerialNumber" from a fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// The expected value is spelled out member by member, with "code" as a string, so an answer
// carrying the number 33 instead of "33" would not match.
COtxValue codeMessage(const char* code, const char* msg) {
    return mapOf({{"code", COtxString(code)}, {"msg", COtxString(msg)}});
}

// An "xdg-open" in folder that writes its argument count and arguments to folder/opened.
void writeRecordingOpener(const TempDir& folder) {
    const fs::path opener = folder / "xdg-open";
    // The script writes to opened.part and then renames it, so a test that waits for "opened" to
    // exist cannot read a half-written record.
    writeFile(opener,
              "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/opened.part\"\n"
              "mv \"$(dirname \"$0\")/opened.part\" \"$(dirname \"$0\")/opened\"\n");
    // Without the execute permission the PATH lookup could not start the script.
    fs::permissions(opener, fs::perms::owner_all);
}

TEST(OpenDefaultBrowser, WebAddressesReachTheOpenerAsOneArgument) {
    TempDir bin;
    writeRecordingOpener(bin);
    // The recording opener's folder comes first, so it is found before an installed xdg-open. The
    // old PATH stays behind it because the script itself needs dirname and mv.
    const std::string path = "PATH=" + bin.path().string() + ":" + std::getenv("PATH");
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {path}));
    long long id = 0;
    for (const std::string url : {"http://example.test/a b?x=1&y=\"2\"", "https://example.test/"}) {
        // The record of the previous address has to go, or the wait below would be met at once by
        // the old file.
        fs::remove(bin / "opened");
        const COtxValue answer = ask(kyd, "OpenDefaultBrowser", ++id, mapOf({{"URL", COtxString(url)}}));
        EXPECT_EQ(typeOf(answer), "Success");
        EXPECT_EQ(member(answer, "value"), codeMessage("33", ""));
        // The opener is a process of its own and may write after the answer has come, so its
        // record is waited for.
        ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "opened"); })) << url;
        // The leading 1 is the script's argument count: the blank, the ampersand and the quotes of
        // the first address neither split it nor get lost.
        EXPECT_EQ(readFile(bin / "opened"), "1\n" + url + "\n");
    }
    // The scheme is compared with its case and without trimming, so capitals or a leading blank
    // are refused just like another scheme or an empty text.
    for (const std::string url : {"HTTP://example.test/", " http://example.test/", "ftp://example.test/", ""}) {
        const COtxValue answer = ask(kyd, "OpenDefaultBrowser", ++id, mapOf({{"URL", COtxString(url)}}));
        EXPECT_EQ(typeOf(answer), "Fail") << url;
        EXPECT_EQ(member(answer, "value"), codeMessage("-1", "Invalid URL")) << url;
    }
    EXPECT_EQ(typeOf(ask(kyd, "OpenDefaultBrowser", ++id, mapOf({{"URL", COtxInt(1, 2)}}))), "Fail");
}

TEST(OpenDefaultBrowser, AFailedStartAnswersSuccessWithItsCodeAndSentence) {
    TempDir bin;
    // PATH names just an empty folder, so no opener can be found. The answer's type is still
    // "Success", and the failure shows in its code.
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"PATH=" + bin.path().string()}));
    const COtxValue answer = ask(kyd, "OpenDefaultBrowser", 1, mapOf({{"URL", COtxString("http://example.test/")}}));
    EXPECT_EQ(typeOf(answer), "Success");
    EXPECT_EQ(member(answer, "value"), codeMessage("2", "The system cannot find the file specified."));
}

struct SerialCase {
    const char* name;
    const char* content;  // nullptr: no file
    const char* type;
    COtxValue value;
};

TEST(GetSerialNumber, ReadsTheFirmwareSerialOnce) {
    // The rows fix how the content is cut: the first line counts, its trailing blanks stay
    // ("ABC123  "), and a missing line end does no harm.
    const SerialCase cases[] = {
        {"value", "ABC123  \nsecond line\n", "Success", mapOf({{"SerialNumber", COtxString("ABC123  ")}})},
        {"no line end", "XYZ", "Success", mapOf({{"SerialNumber", COtxString("XYZ")}})},
        {"empty value", "\n", "Fail", COtxString("Failed to parse serial number")},
        {"missing file", nullptr, "Fail", COtxString("Failed to read query")},
        {"empty file", "", "Fail", COtxString("Failed to query serial number")},
    };
    // Each case gets a new process, as a serial kept by one would otherwise answer for the next.
    for (const SerialCase& c : cases) {
        TempDir dmi;
        // A null content leaves the folder without the file, while "" makes an empty one; the two
        // fail with different texts.
        if (c.content) writeFile(dmi / "product_serial", c.content);
        ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"VORM_DMI_DIR=" + dmi.path().string()}));
        const COtxValue answer = ask(kyd, "GetSerialNumber", 1);
        EXPECT_EQ(typeOf(answer), c.type) << c.name;
        EXPECT_EQ(member(answer, "value"), c.value) << c.name;
        // A success stays; a failure reads again.
        writeFile(dmi / "product_serial", "CHANGED\n");
        const COtxValue again = ask(kyd, "GetSerialNumber", 2);
        // In the "value" case the second answer is still "ABC123  " although the file now says
        // CHANGED; in the "empty file" case it is CHANGED.
        const COtxValue expected =
            std::string(c.type) == "Success" ? c.value : mapOf({{"SerialNumber", COtxString("CHANGED")}});
        EXPECT_EQ(member(again, "value"), expected) << c.name;
    }
}

TEST(GetSerialNumber, TwoFirstRequestsAtOnceGetTheSameValue) {
    TempDir dmi;
    writeFile(dmi / "product_serial", "RACE-42\n");
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"VORM_DMI_DIR=" + dmi.path().string()}));
    // Both requests are sent before either answer is awaited, so the second can arrive while the
    // first is still reading.
    kyd.request("GetSerialNumber", COtxInt(1, 2));
    kyd.request("GetSerialNumber", COtxInt(2, 2));
    for (long long id : {1, 2})
        EXPECT_EQ(member(kyd.finalResponse(COtxInt(id, 2)), "value"), mapOf({{"SerialNumber", COtxString("RACE-42")}}));
}

}  // namespace
