// End to end: the built KydExtension's command line, log file and request service, on pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// The program name goes in exactly as given, so the expected text matches only when the extension
// prints the path it was started with.
const std::string Usage(const std::string& program) {
    return "\nOmbrel Kyd Extension\n\nUsage: " + program +
           " [OPTION]...\n\t-h --help\t\t\tShow this Help\n\t-r --docroot\t\t\tConfiguration document "
           "location.\n\t-l --logpath\t\t\tLog files sub folder.\n\t-v --nurvVersions <VCISN>\tNURV Version info "
           "and VCI\n\t-t --nurvTriggerSwitchs <VCISN>\t Handle the triggerswitch events received from VCI\n\n";
}

const COtxValue VersionList = COtxList({mapOf({{"name", COtxString("KydExtension")},
                                               {"number", COtxString("2.16.3.118")},
                                               {"date", COtxString("Mon Sep 12 07:28:30 GMTST 2022")}})});

// True when process pid holds file open.
bool opened(pid_t pid, const fs::path& file) {
    // With the error_code overload, a process folder that cannot be opened gives an empty range,
    // so the answer is false and nothing is thrown here.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // The comparison is by path text: file has to be spelled as the kernel reports it,
        // absolute and with links resolved. A link that cannot be read yields an empty path, which
        // matches no real file.
        if (fs::read_symlink(entry.path(), error) == file) return true;
    }
    return false;
}

// The environment that maps the Windows temp folder to tmp.
std::vector<std::string> tempFolder(const TempDir& tmp) {
    // All three names get the same folder, so the outcome does not depend on which one is
    // consulted.
    return {"TEMP=" + tmp.path().string(), "TMP=" + tmp.path().string(), "TMPDIR=" + tmp.path().string()};
}

fs::path logRoot(const TempDir& tmp) { return tmp.path() / "Harlund" / "VORM"; }

TEST(KydService, GetVersionsEchoesTheIdAsItCame) {
    ExtensionHarness kyd(KYD_EXTENSION);
    const COtxValue ids[] = {COtxInt(7, 2), COtxString("seven"), mapOf({{"n", COtxInt(7, 2)}})};
    // All three requests go out before an answer is read, so each answer has to be found by its
    // id: a number, a string and an object.
    for (const COtxValue& id : ids) kyd.request("GetVersions", id);
    for (const COtxValue& id : ids) {
        const COtxValue answer = kyd.finalResponse(id);
        EXPECT_EQ(typeOf(answer), "Success");
        EXPECT_EQ(member(answer, "response"), COtxString("GetVersions"));
        EXPECT_EQ(member(answer, "id"), id);
        EXPECT_EQ(member(answer, "value"), VersionList);
    }
    // One request in two envelopes.
    const std::string text = requestMessage("GetVersions", COtxInt(8, 2)).ToJSON().String();
    // The cut ignores JSON structure, so neither piece needs to parse alone. With an odd length
    // the second piece is one byte longer: 41 bytes split into 20 and 21.
    const std::size_t half = text.size() / 2;
    kyd.sendFrame(envelopeText(900, 1, 2, text.substr(0, half)));
    kyd.sendFrame(envelopeText(900, 2, 2, text.substr(half)));
    EXPECT_EQ(member(kyd.finalResponse(COtxInt(8, 2)), "value"), VersionList);
    // The service runs until its input ends, so closing the input has to come before the wait for
    // the exit code.
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
}

TEST(KydService, MalformedRequestsAnswerFail) {
    ExtensionHarness kyd(KYD_EXTENSION);
    const COtxValue unknown = ask(kyd, "NoSuchMethod", 7);
    EXPECT_EQ(typeOf(unknown), "Fail");
    EXPECT_EQ(member(unknown, "response"), COtxString("NoSuchMethod"));
    EXPECT_EQ(member(unknown, "value"), COtxString("Unknown server request: NoSuchMethod"));

    // These answers do not carry a usable id of the request, so ask() cannot find them. The number
    // of responses is taken before sending, and the first one at or after that index is the
    // answer; a negative index becomes an empty value instead of an out-of-range access.
    const auto failOf = [&](const COtxValue& message) {
        const std::size_t before = kyd.responses().size();
        kyd.send(message);
        const long at = kyd.waitFor([](const COtxValue&) { return true; }, before);
        return at < 0 ? COtxValue() : kyd.responses()[static_cast<std::size_t>(at)];
    };
    // A name that is not a string costs the id as well: 3 is sent, yet the answer carries 0 and
    // the name "Unknown".
    const COtxValue numberName = failOf(mapOf({{"request", COtxInt(5, 2)}, {"id", COtxInt(3, 2)}}));
    EXPECT_EQ(typeOf(numberName), "Fail");
    EXPECT_EQ(member(numberName, "response"), COtxString("Unknown"));
    EXPECT_EQ(member(numberName, "id"), COtxInt(0, 2));

    // Here the name is readable and is echoed; just the missing id is replaced by 0.
    const COtxValue noId = failOf(mapOf({{"request", COtxString("GetVersions")}}));
    EXPECT_EQ(typeOf(noId), "Fail");
    EXPECT_EQ(member(noId, "response"), COtxString("GetVersions"));
    EXPECT_EQ(member(noId, "id"), COtxInt(0, 2));

    const std::size_t before = kyd.responses().size();
    kyd.sendFrame("this is not JSON");
    const long at = kyd.waitFor([](const COtxValue&) { return true; }, before);
    // Has to stop the test on failure, because the next line uses the value as an index.
    ASSERT_GE(at, 0);
    const COtxValue notJson = kyd.responses()[static_cast<std::size_t>(at)];
    EXPECT_EQ(typeOf(notJson), "Fail");
    EXPECT_EQ(member(notJson, "response"), COtxString("Unknown"));
    EXPECT_EQ(member(notJson, "id"), COtxInt(0, 2));
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
    // open.
    EXPECT_EQ(member(notJson, "value").String().rfind("Request exception: ", 0), 0u);

    // The transcoding method is served: without its parameters it answers "Fail" naming the first.
    const COtxValue transcode = ask(kyd, "TranscodeRUVEXFlashware", 9);
    EXPECT_EQ(typeOf(transcode), "Fail");
    EXPECT_EQ(member(transcode, "value"), COtxString("Missing parameter \"sourceFileName\""));
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
}

TEST(KydCommandLine, UsageTextOnStandardErrorExitZero) {
    // Bad options also exit with 0; they differ from a plain help request just by the diagnostic
    // line ahead of the usage text. In the third case -h prevails over the -v that follows it.
    const struct {
        std::vector<std::string> arguments;
        std::string diagnostic;
    } cases[] = {
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"-h", "-v", "X"}, ""},
        {{"-x"}, std::string(KYD_EXTENSION) + ": invalid option -- 'x'\n"},
        {{"-l"}, std::string(KYD_EXTENSION) + ": option requires an argument -- 'l'\n"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        ExtensionHarness kyd(KYD_EXTENSION, kydOptions(c.arguments, tempFolder(tmp)));
        // The input is still open here, so the program has to end by itself rather than because
        // its requests ran out.
        EXPECT_EQ(kyd.waitForExit(), 0) << c.arguments[0];
        EXPECT_EQ(kyd.errorText(), c.diagnostic + Usage(KYD_EXTENSION)) << c.arguments[0];
        EXPECT_TRUE(kyd.responses().empty());
        EXPECT_FALSE(fs::exists(tmp.path() / "Harlund")) << "no log file for the usage text";
    }
}

TEST(KydCommandLine, LogFileIsTheFolderAndLogPathJoinedAndAppended) {
    // The expected name for this part keeps 100 + 1 + 159 = 260 of the 300 bytes: the log path is
    // cut there, and the file name is then added in full.
    const std::string longPart = std::string(100, 'd') + "/" + std::string(199, 'e');  // 300 bytes
    // The log path is put directly before the file name with no separator, so "sub" and "sub/"
    // give different files. A backslash counts as a slash, and repeated options add up: "a" then
    // "b" gives "ab".
    const struct {
        std::vector<std::string> arguments;
        std::string file;
    } cases[] = {
        {{}, "kydextension.log"},
        {{"-l", "sub"}, "subkydextension.log"},
        {{"-l", "sub/"}, "sub/kydextension.log"},
        {{"--logpath=sub\\"}, "sub/kydextension.log"},
        {{"-l", "a", "-l", "b"}, "abkydextension.log"},
        {{"-l", longPart}, std::string(100, 'd') + "/" + std::string(159, 'e') + "kydextension.log"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // Both runs share one temp folder, so the second finds the log of the first. Two start
        // lines prove appending; a truncated log would hold one.
        for (int run = 0; run < 2; ++run) {
            ExtensionHarness kyd(KYD_EXTENSION, kydOptions(c.arguments, tempFolder(tmp)));
            EXPECT_EQ(member(ask(kyd, "GetVersions", 1), "value"), VersionList);
            kyd.closeInput();
            EXPECT_EQ(kyd.waitForExit(), 0);
        }
        const std::string log = readFile(logRoot(tmp) / c.file);
        std::size_t starts = 0;
        for (std::size_t at = log.find("main:Starting.."); at != std::string::npos;
             at = log.find("main:Starting..", at + 1))
            ++starts;
        EXPECT_EQ(starts, 2u) << c.file;
        EXPECT_NE(log.find("main:Done.."), std::string::npos) << c.file;
        struct stat folder {};
        ASSERT_EQ(::stat(logRoot(tmp).c_str(), &folder), 0);
        // The mask drops the file type bits that st_mode also holds, leaving the permissions: full
        // access for the owner, none for others.
        EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the log folder is private";
    }
}

TEST(KydCommandLine, ReportAndTriggerOptionsFailWithoutTheVciRuntime) {
    {
        // With -v present the program ends after the report although its input is open, so the -t
        // beside it does not start the service.
        ExtensionHarness kyd(KYD_EXTENSION, kydOptions({"-v", "12", "-t", "13"}));
        EXPECT_EQ(kyd.waitForExit(), 0);
        EXPECT_TRUE(kyd.responses().empty());  // the report's failure text is not a frame
    }
    // "-t": the failure goes to standard error, standard output keeps carrying frames only.
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({"-t", "13"}));
    // The failed trigger option does not stop the service: a request is still answered, and the
    // exit code stays 0.
    EXPECT_EQ(member(ask(kyd, "GetVersions", 1), "value"), VersionList);
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    EXPECT_FALSE(kyd.errorText().empty());  // no runtime registered
}

TEST(KydService, ClosedStandardErrorDoesNotEndTheProgram) {
    // The helper starts KydExtension with standard error on a pipe whose reader is gone.
    ExtensionHarness kyd(KYD_CLOSED_STDERR, kydOptions({KYD_EXTENSION, "-t", "13"}));
    EXPECT_EQ(member(ask(kyd, "GetVersions", 1), "value"), VersionList);
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
}

TEST(KydService, EndOfInputWaitsForTheRunningRequest) {
    TempDir dmi;
    const fs::path serial = dmi / "product_serial";
    ASSERT_EQ(::mkfifo(serial.c_str(), 0600), 0);
    // Held open for reading and writing: the request's read then waits for the bytes below.
    const int fifo = ::open(serial.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // The variable makes the request read its serial number from the test's folder, where
    // product_serial is the pipe.
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"VORM_DMI_DIR=" + dmi.path().string()}));
    kyd.request("GetSerialNumber", COtxInt(1, 2));
    // Input may be closed only once the request has the pipe open; closed earlier, the test would
    // not show that a request already running is finished.
    ASSERT_TRUE(waitFor([&] { return opened(kyd.pid(), serial); }));
    kyd.closeInput();
    // Written after the end of input, so the answer can only have been made later. The bytes stay
    // in the pipe while the extension holds it open, so closing this end loses nothing and lets
    // the reader see the end. The newline is not part of the expected value.
    ASSERT_EQ(::write(fifo, "LATE-1\n", 7), 7);
    ::close(fifo);
    const COtxValue answer = kyd.finalResponse(COtxInt(1, 2));
    EXPECT_EQ(member(answer, "value"), mapOf({{"SerialNumber", COtxString("LATE-1")}}));
    EXPECT_EQ(kyd.waitForExit(), 0);
}

}  // namespace

namespace {

TEST(KydStartup, WithoutAUsableFlashwareLibraryNothingIsServed) {
    const struct {
        const char* name;
        const char* library;  // copied beside the program as libQuenda.so; nullptr: none
        const char* message;
    } cases[] = {
        {"missing", nullptr, "Cannot load the flashware library: "},
        {"without fnK8", KYD_QUENDA_WITHOUT_ENTRY, "does not contain method: fnK8"},
    };
    for (const auto& c : cases) {
        // Declared before the harness and thus destroyed after it, so the folders outlive the
        // harness that uses them.
        TempDir folder, tmp;
        const fs::path program = folder / "KydExtension";
        // Running a copy in its own folder decides which libraries lie beside the program.
        // libFlaskor.so is present in both cases, so the outcome depends on libQuenda.so alone:
        // absent, or there without the entry.
        fs::copy_file(KYD_EXTENSION, program);
        fs::copy_file(fs::path(KYD_EXTENSION).parent_path() / "libFlaskor.so", folder / "libFlaskor.so");
        if (c.library) fs::copy_file(c.library, folder / "libQuenda.so");
        ExtensionHarness kyd(program.string(), kydOptions({}, tempFolder(tmp)));
        // The input is never closed, so exit code 1 comes from the failed start and not from the
        // end of the requests.
        EXPECT_EQ(kyd.waitForExit(), 1) << c.name;
        EXPECT_TRUE(kyd.responses().empty()) << c.name;
        EXPECT_NE(kyd.errorText().find(c.message), std::string::npos) << c.name << ": " << kyd.errorText();
        // The same message is expected in the log and on standard error, so the log has to be open
        // before the library is loaded.
        const std::string log = readFile(logRoot(tmp) / "kydextension.log");
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

}  // namespace
