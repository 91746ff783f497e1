// VormRuntime as a process: options, log files, and the requests of its controllers over its
// standard input and output.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/ExtensionHarness.h"
#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;
using vormtest::mapOf;
using vormtest::readFile;
using vormtest::RuntimeProcess;

namespace {

// A run without options must leave a regular file under each of these names in the log folder. A
// log the runtime gains later is not covered by that check until its file name is added here.
const std::vector<std::string> LogFiles{"app.log", "otx.log",   "odx.log",    "com.log",
                                        "pdu.log", "flash.log", "otxlog.log", "test.log"};

// GoogleTest builds a new fixture object for each test, so a test starts with its own temporary
// folder and sees no logs of other tests. Runs within one test share that folder, and several
// tests build on it: a first run makes the log folder, then the test damages or fills it before
// the run under test.
class RuntimeE2e : public ::testing::Test {
protected:
    // The log folder for the "-l" text: $TEMP/Harlund/VORM/ + sub.
    fs::path logFolder(const std::string& sub = "") const { return temp_.path() / "Harlund" / "VORM" / sub; }
    // Reads the file afresh at each call, so what it shows depends on when it is called; most
    // checks come after the runtime has exited. A missing file reads as empty text, so a check
    // that some words are absent also passes without a log. Pair it with a check on words that
    // must be there.
    std::string appLog(const std::string& sub = "") const {
        const fs::path file = logFolder(sub) / "app.log";
        return fs::exists(file) ? readFile(file) : std::string();
    }
    // The program need not be the runtime itself: tests that must change its environment or its
    // privileges start a wrapper such as env or setpriv here and put the path of the runtime among
    // the arguments.
    std::unique_ptr<RuntimeProcess> start(const std::vector<std::string>& arguments,
                                          const std::string& program = VORM_RUNTIME_PROGRAM) {
        return std::make_unique<RuntimeProcess>(arguments, temp_.path(), program);
    }
    // Runs the program until the end of its input and returns its exit code.
    int runToEnd(const std::vector<std::string>& arguments) {
        auto runtime = start(arguments);
        // End of input is what tells the runtime to leave. Without this the wait below would be
        // for a program that is still ready to read requests.
        runtime->closeInput();
        return runtime->waitForExit();
    }

    // The processes are locals of the test bodies, so they are destroyed before this member of the
    // fixture is.
    vormtest::TempDir temp_;
};

// A string value comes back as its bare characters, so tests compare it with plain text. Other
// types come back as JSON, which lets a value of an unexpected type show up readably in the
// message of a failed comparison.
std::string text(const COtxValue& value) {
    return value.Type() == OTX::StringType ? value.String() : value.ToJSON().String();
}

COtxValue member(const COtxValue& map, const char* key) { return OTX::GetParameter(map, key, OTX::EmptyType); }

// A newline ends a line here rather than separating two, so "a\nb\n" gives "a" and "b" with no
// empty third line, while "a\n\nb" keeps the empty line in the middle. Empty text gives no lines.
// The counts of batch lines and of printed lines below depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // The rest of the text has no newline: for "a\nb" the first turn takes "a" and moves start
        // to 2, and this branch then takes "b".
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The input is left open on purpose: with "-h" the program has to end by itself, even with another
// option beside it. That the folder under the temporary path is missing shows that help is handled
// before the logs are set up.
TEST_F(RuntimeE2e, HelpPrintsTheUsageAndStartsNothing) {
    auto runtime = start({"-h", "-r", "/cfg"});
    EXPECT_EQ(runtime->waitForExit(), 0);
    // The whole usage text is compared, tabs and double blanks included, so a new or reworded
    // option must be changed here too. The program name in it is the path the test started it
    // with.
    const std::string expected =
        std::string("\nOmbrel Mobile Runtime: 12.16.2.213 (VURODED)\n\nUsage: ") + VORM_RUNTIME_PROGRAM +
        " [OPTION]...\n\t-h --help\t\tShow this Help\n\t-d --waitfordebugger\tWait for a debugger to be "
        "attached.\n\t-n --develop\t\tEnable development mode. e.g. Clear logs request ignored.\n\t-r "
        "--docroot\t\tConfiguration document location.\n\t-l --logpath\t\tLog files sub "
        "folder.\n\t-c --clearlogs\t\tClear logs on  startup.\n\n";
    EXPECT_EQ(runtime->errorText(), expected);
    EXPECT_TRUE(runtime->responses().empty());
    EXPECT_FALSE(fs::exists(temp_.path() / "Harlund"));
}

TEST_F(RuntimeE2e, EndOfInputEndsTheProgramAndEveryLogFileIsMadeInAPrivateFolder) {
    EXPECT_EQ(runToEnd({}), 0);
    for (const std::string& file : LogFiles) EXPECT_TRUE(fs::is_regular_file(logFolder() / file)) << file;
    struct stat st {};
    ASSERT_EQ(::stat(logFolder().c_str(), &st), 0);
    // The mask drops the file type from the mode: a private folder has 040700, and 040700 & 0777
    // leaves 0700. A folder open to the group would leave 0750 or the like and fail.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only "Starting.." is written before the levels drop to INFO.
    const std::string log = appLog();
    EXPECT_NE(log.find(":main:Starting.."), std::string::npos) << log;
    // With "-n" the develop test below expects both of these texts, so their absence here comes
    // from the raised levels and not from lines that are no longer written.
    EXPECT_EQ(log.find("docRoot: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Done.."), std::string::npos) << log;
}

// A log that cannot be opened for writing is named on standard error and in app.log, not left
// silently without lines: a folder in a log file's place (for every user), and a read-only file
// (which root may write all the same).
TEST_F(RuntimeE2e, ALogThatCannotBeWrittenIsNamedOnStandardErrorAndInTheAppLog) {
    // This run makes the log folder and its files, so that the next lines can replace one log by a
    // folder and take the write permission from another before the run under test.
    EXPECT_EQ(runToEnd({}), 0);
    fs::remove(logFolder() / "test.log");
    fs::create_directory(logFolder() / "test.log");
    const fs::path readOnly = logFolder() / "odx.log";
    fs::permissions(readOnly, fs::perms::owner_read);
    // Asks the system instead of trusting the mode: for root the answer is yes in spite of the
    // read-only mode. What the test expects of odx.log further down follows from this answer, so
    // it holds for both kinds of user.
    const bool readOnlyWritable = ::access(readOnly.c_str(), W_OK) == 0;

    auto runtime = start({"-n"});
    // "GetLog" of it says why it has no lines.
    runtime->request("GetLog", 1, mapOf({{"subSystem", COtxString("TEST")}}));
    EXPECT_EQ(runtime->finalType(1), "Fail");
    EXPECT_EQ(text(runtime->finalValue(1)),
              "The log TEST could not be opened: " + (logFolder() / "test.log").string() + ": Is a directory");
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
    // Taken after the exit because the comparison below is with the complete text, not with a part
    // of it.
    const std::string errors = runtime->errorText();
    const std::string log = appLog();
    const std::string folderMessage =
        "Cannot write the log " + (logFolder() / "test.log").string() + ": Is a directory; its lines are lost";
    const std::string readOnlyMessage =
        "Cannot write the log " + readOnly.string() + ": Permission denied; its lines are lost";
    // Equality also fixes the order, odx.log before test.log, and rules out further lines on
    // standard error. For a user who can write the read-only file, the folder message stands
    // alone.
    EXPECT_EQ(errors, (readOnlyWritable ? "" : readOnlyMessage + "\n") + folderMessage + "\n");
    EXPECT_NE(log.find(":SetUpLogs:" + folderMessage + "\n"), std::string::npos) << log;
    // Compares two truths: the message about odx.log must be in the log exactly when the file
    // could not be written.
    EXPECT_EQ(log.find(":SetUpLogs:" + readOnlyMessage + "\n") != std::string::npos, !readOnlyWritable) << log;
}

// A log folder that cannot be made (a file in its place) is named on standard error once, and
// "GetLog" of every log says why it has no lines.
TEST_F(RuntimeE2e, ALogFolderThatCannotBeMadeIsNamedOnStandardErrorAndByGetLog) {
    // Makes the parent folder, in which the file named "sub" can then be written where the runtime
    // wants its log folder.
    EXPECT_EQ(runToEnd({}), 0);
    vormtest::writeFile(logFolder("sub"), "a file");
    // The slash is added because the runtime's messages carry the folder as the option gave it,
    // "sub/", while the reason names the path without it. For TEST the answer thus ends in
    // "sub/test.log: ", then the path up to "sub" and " is not a folder".
    const std::string folder = logFolder("sub").string() + "/";
    const std::string why = logFolder("sub").string() + " is not a folder";

    auto runtime = start({"-n", "-l", "sub/"});
    long long id = 0;
    const struct {
        const char* subsystem;
        const char* file;
    } logs[] = {{"APP", "app.log"}, {"TEST", "test.log"}};
    for (const auto& l : logs) {
        runtime->request("GetLog", ++id, mapOf({{"subSystem", COtxString(l.subsystem)}}));
        EXPECT_EQ(runtime->finalType(id), "Fail") << l.subsystem;
        EXPECT_EQ(text(runtime->finalValue(id)),
                  std::string("The log ") + l.subsystem + " could not be opened: " + folder + l.file + ": " + why);
    }
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
    // One line speaks for the folder as a whole, unlike the line per file of the test before.
    // Equality would catch a repeat for each log.
    EXPECT_EQ(runtime->errorText(), "Cannot write the logs in " + folder + ": " + why + "; their lines are lost\n");
}

// A runtime that cannot start (its cache folder cannot be made) says why on standard error, not
// only in its log, with the system's reason.
TEST_F(RuntimeE2e, ARuntimeThatCannotStartSaysWhyOnStandardError) {
    const fs::path data = temp_.path() / "data";
    const fs::path caches = data / "Harlund" / "Vorm" / "caches";
    // Each case puts the file at another depth, and the message names first the cache folder that
    // was wanted, then the path that is in the way. A file at "data" or at "Vorm" already stops
    // the offline cache. In the last case the offline cache gets its folder and the external one
    // fails, so the order in which the runtime makes them matters here.
    const struct {
        const char* what;
        fs::path file;  // a file where a folder should be
        std::string said;
    } cases[] = {
        {"PROGRAMDATA a file", data, "offline: " + (caches / "offline").string() + ": " + data.string()},
        {"a folder of the vendor a file", data / "Harlund" / "Vorm",
         "offline: " + (caches / "offline").string() + ": " + (data / "Harlund" / "Vorm").string()},
        {"the external cache a file", caches / "external",
         "external: " + (caches / "external").string() + ": " + (caches / "external").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of one case would block the next: after the first case "data" is a file, and no
        // folder could be made below it. The log folder goes too, so that appLog() shows the run
        // of this case alone.
        fs::remove_all(data);
        fs::remove_all(logFolder());
        fs::create_directories(c.file.parent_path());
        vormtest::writeFile(c.file, "a file");
        // env sets the variable and then runs the runtime in its own place, so the exit code and
        // the standard error are those of the runtime. No end of input is sent: the program has to
        // give up by itself with 1.
        auto runtime = start({"PROGRAMDATA=" + data.string(), VORM_RUNTIME_PROGRAM}, "/usr/bin/env");
        EXPECT_EQ(runtime->waitForExit(), 1);
        const std::string said = runtime->errorText();
        EXPECT_EQ(said, "Cannot create the folder of cache " + c.said + " is not a folder\n");
        // The text still has its newline, so this matches the log line up to its end, with nothing
        // added after the reason.
        EXPECT_NE(appLog().find(":main:" + said), std::string::npos) << appLog();
    }
}

// Short and long form set the same option, and the last one wins: "/cfg/two" replaces "/cfg/one".
// The log path options behave differently, as the next test shows.
TEST_F(RuntimeE2e, DevelopKeepsTraceLevelsAndDocRootMakesThePduOptions) {
    EXPECT_EQ(runToEnd({"-n", "-r", "/cfg/one", "--docroot", "/cfg/two"}), 0);
    const std::string log = appLog();
    EXPECT_NE(log.find(":main:docRoot: /cfg/two"), std::string::npos) << log;
    EXPECT_NE(log.find(":main:pduOptions: docroot='/cfg/two'"), std::string::npos) << log;
    EXPECT_NE(log.find(":main:tmpPath: " + temp_.path().string() + "/Harlund/VORM/"), std::string::npos) << log;
    EXPECT_NE(log.find("RuntimeImpl done"), std::string::npos) << log;
    EXPECT_NE(log.find(":main:Done.."), std::string::npos) << log;
    // The two checks above make sure that both texts are there. Otherwise a missing "Done.." would
    // give npos, the largest position, and this comparison would pass without proving the order.
    EXPECT_LT(log.find("RuntimeImpl done"), log.find(":main:Done.."));
}

TEST_F(RuntimeE2e, LogPathsAreAppendedAndBackslashesReadAsSlashes) {
    EXPECT_EQ(runToEnd({"-n", "-l", "sub\\", "--logpath", "sub\\"}), 0);
    EXPECT_TRUE(fs::is_regular_file(logFolder("sub/sub") / "app.log"));
    EXPECT_NE(appLog("sub/sub").find(":main:logPath: " + logFolder("sub/sub/").string()), std::string::npos);
    // Nothing may be logged in the default folder before the options are read, or an app.log would
    // be left there.
    EXPECT_FALSE(fs::exists(logFolder() / "app.log"));
}

TEST_F(RuntimeE2e, ClearLogsEmptiesTheLogsOfEarlierRunsAtStart) {
    // Two runs without "-c" show first that a run appends to the log it finds. Without that, the
    // missing lines after the third run would prove nothing about the option.
    EXPECT_EQ(runToEnd({"-n", "-r", "/first"}), 0);
    EXPECT_EQ(runToEnd({"-n", "-r", "/second"}), 0);
    std::string log = appLog();
    EXPECT_NE(log.find("docroot='/first'"), std::string::npos);
    EXPECT_NE(log.find("docroot='/second'"), std::string::npos);

    // "-n" makes the runtime ignore a request to clear the log, but not this option: the third run
    // has both and the old lines are gone.
    EXPECT_EQ(runToEnd({"-n", "-c", "-r", "/third"}), 0);
    log = appLog();
    EXPECT_EQ(log.find("docroot='/first'"), std::string::npos) << log;
    EXPECT_EQ(log.find("docroot='/second'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting.."), std::string::npos) << log;  // written before the clear
    EXPECT_NE(log.find("docroot='/third'"), std::string::npos) << log;
}

TEST_F(RuntimeE2e, GetVersionsListsTheRuntimeFirstAndTheLinkedComponentsAfter) {
    auto runtime = start({});
    runtime->request("GetVersions", 1);
    ASSERT_EQ(runtime->finalType(1), "Success");
    const OTX::ValueList versions = runtime->finalValue(1).List();
    // Stops the test before the fixed indexes below could run past the end of a shorter list. The
    // count is exact, so linking one more component means changing this number and adding its name
    // at its place.
    ASSERT_EQ(versions.size(), 9u);
    EXPECT_EQ(text(member(versions[0], "name")), "VormRuntime");
    EXPECT_EQ(text(member(versions[0], "number")), "12.16.2.213");
    EXPECT_EQ(text(member(versions[0], "date")), "2022/06/21 09:36:31");
    EXPECT_EQ(text(member(versions[1], "name")), "Utils");
    EXPECT_EQ(text(member(versions[2], "name")), "Quorra");
    EXPECT_EQ(text(member(versions[3], "name")), "SelvaOTX");
    EXPECT_EQ(text(member(versions[4], "name")), "Dessel");
    EXPECT_EQ(text(member(versions[5], "name")), "Flindor");
    EXPECT_EQ(text(member(versions[6], "name")), "VormFileStore");
    EXPECT_EQ(text(member(versions[7], "name")), "KydStreamFactory");
    EXPECT_EQ(text(member(versions[8], "name")), "Valdex");
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
}

TEST_F(RuntimeE2e, LogLevelsAreReadAndSet) {
    auto runtime = start({});
    runtime->request("GetLogLevels", 1);
    ASSERT_EQ(runtime->finalType(1), "Success");
    const OTX::ValueList levels = runtime->finalValue(1).List();
    // The order of the answer is part of the check, and it is not the order of the log files
    // above. The last lines of this test rely on it: ODX is at index 4 and APP at index 0.
    const std::vector<std::string> names{"APP", "PDU", "OTXLOG", "OTX", "ODX", "COM", "FLASH", "TEST"};
    ASSERT_EQ(levels.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(text(member(levels[i], "subSystem")), names[i]);
        EXPECT_EQ(text(member(levels[i], "level")), "INFO");
    }

    runtime->request("SetLogLevel", 2, mapOf({{"subSystem", COtxString("ODX")}, {"level", COtxString("TRACE")}}));
    EXPECT_EQ(runtime->finalType(2), "Success");
    EXPECT_EQ(text(runtime->finalValue(2)), "");

    struct Bad {
        COtxValue parameters;
        std::string failure;  // empty: any text
    };
    // In turn: no level, an unknown subsystem, an unknown level, and a subsystem that is a number
    // instead of a string. The first and the last are refused with a text that this test leaves
    // open.
    const std::vector<Bad> bad{
        {mapOf({{"subSystem", COtxString("ODX")}}), ""},
        {mapOf({{"subSystem", COtxString("XYZ")}, {"level", COtxString("ERROR")}}), "Unknown log subsystem: XYZ"},
        {mapOf({{"subSystem", COtxString("ODX")}, {"level", COtxString("LOUD")}}), "Unknown log level: LOUD"},
        {mapOf({{"subSystem", COtxInt(4)}, {"level", COtxString("ERROR")}}), ""},
    };
    // Answers are looked up by request id, so ids must not repeat within one runtime. These
    // requests take 10 to 13 and leave 3 free for the one after the loop.
    long long id = 10;
    for (const Bad& b : bad) {
        runtime->request("SetLogLevel", id, b.parameters);
        EXPECT_EQ(runtime->finalType(id), "Fail") << b.parameters;
        if (!b.failure.empty()) {
            EXPECT_EQ(text(runtime->finalValue(id)), b.failure);
        }
        ++id;
    }

    runtime->request("GetLogLevels", 3);
    const OTX::ValueList after = runtime->finalValue(3).List();
    ASSERT_EQ(after.size(), 8u);
    // ODX still has the level set by request 2, although refused requests named it since, and APP
    // kept its own: a refused change leaves the level as it was, and an accepted one touches its
    // own subsystem.
    EXPECT_EQ(text(member(after[4], "level")), "TRACE");
    EXPECT_EQ(text(member(after[0], "level")), "INFO");
}

TEST_F(RuntimeE2e, GetLogSendsBatchesAsProgressThenAnswersGetLog) {
    auto runtime = start({"-n", "-r", "/d"});
    // Clearing is turned off because clearing is the default, and the second request needs the
    // same lines again.
    runtime->request("GetLog", 1,
                     mapOf({{"subSystem", COtxString("APP")}, {"logEntries", COtxInt(2)}, {"clear", COtxBool(false)}}));
    ASSERT_EQ(runtime->finalType(1), "Success");
    EXPECT_EQ(text(runtime->finalValue(1)), "GetLog");
    std::vector<COtxValue> all = runtime->responsesOf(1);
    ASSERT_GE(all.size(), 4u);  // at least the start-up lines in batches of two, then Success
    std::string joined;
    // Stops one short of the end, since the last response is the Success; whatever comes before it
    // must be a batch. A batch ends with a newline, so the batches can be joined without breaking
    // or merging lines.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(text(member(all[i], "type")), "Progress");
        EXPECT_EQ(text(member(all[i], "response")), "GetLog");
        const std::string batch = text(member(all[i], "value"));
        ASSERT_FALSE(batch.empty());
        EXPECT_EQ(batch.back(), '\n');
        EXPECT_LE(lines(batch).size(), 2u);
        joined += batch;
    }
    EXPECT_NE(joined.find(":main:Starting.."), std::string::npos) << joined;
    EXPECT_NE(joined.find("docroot='/d'"), std::string::npos);
    for (const std::string& line : lines(joined)) EXPECT_LE(line.size(), 100u);  // the default cut

    // Cut lines, and the log cleared afterwards (the default).
    runtime->request(
        "GetLog", 2,
        mapOf({{"subSystem", COtxString("APP")}, {"logLength", COtxInt(12)}, {"logEntries", COtxInt(1000)}}));
    ASSERT_EQ(runtime->finalType(2), "Success");
    all = runtime->responsesOf(2);
    // With room for 1000 lines the whole log fits into one batch, so there are two responses: that
    // batch and the Success. The lines in it must have exactly 12 characters, so a log line
    // shorter than that would fail the test.
    ASSERT_EQ(all.size(), 2u);
    for (const std::string& line : lines(text(member(all[0], "value")))) EXPECT_EQ(line.size(), 12u) << line;

    // A length of -1 turns the cut off. The words looked for below are longer than the 12
    // characters of the request before, so finding them shows whole lines, and "Starting.." is
    // gone because that request cleared the log.
    runtime->request("GetLog", 3, mapOf({{"subSystem", COtxString("APP")}, {"logLength", COtxInt(-1)}}));
    ASSERT_EQ(runtime->finalType(3), "Success");
    joined.clear();
    for (const COtxValue& r : runtime->responsesOf(3))
        if (text(member(r, "type")) == "Progress") joined += text(member(r, "value"));
    EXPECT_EQ(joined.find("Starting.."), std::string::npos) << joined;
    EXPECT_NE(joined.find("LogCtrl::Command:GetLog"), std::string::npos) << joined;  // whole lines

    // An empty log: no Progress at all.
    runtime->request("GetLog", 4, mapOf({{"subSystem", COtxString("TEST")}}));
    ASSERT_EQ(runtime->finalType(4), "Success");
    EXPECT_EQ(runtime->responsesOf(4).size(), 1u);

    runtime->request("GetLog", 5, mapOf({{"subSystem", COtxString("NOPE")}}));
    EXPECT_EQ(runtime->finalType(5), "Fail");
    EXPECT_EQ(text(runtime->finalValue(5)), "Unknown log subsystem: NOPE");
    // A request without parameters names no subsystem and must fail rather than fall back on one.
    runtime->request("GetLog", 6);
    EXPECT_EQ(runtime->finalType(6), "Fail");
}

// The page reads three batches of a clearing "GetLog" of a large log, reads no more, and goes away
// (both pipes closed): the runtime ends, and every line is still in the log, none deleted
// undelivered. When only its input ends and it reads on, every batch arrives and the lines sent
// are deleted.
TEST_F(RuntimeE2e, GetLogWhosePageWentAwayDeletesNothing) {
    // Far more than the page's read-ahead and the pipe hold together.
    constexpr int Lines = 30000;
    // Makes a line with a five-digit number 59 bytes long with its newline: 12 for the prefix, 5
    // digits, a blank, 40 dots and the newline. The log comes to about 1.76 million bytes in 30
    // batches of 1000 lines, so the runtime is still far from done when the reader stops at the
    // third.
    const std::string padding(40, '.');
    EXPECT_EQ(runToEnd({"-n"}), 0);  // makes the log folder
    for (const bool pageGone : {true, false}) {
        SCOPED_TRACE(pageGone ? "page gone" : "input ended");
        {
            // Mode "w" drops what the turn before left, so both turns start from the same numbered
            // lines. The file is closed before the runtime starts, or lines could still be in the
            // buffer of this process.
            std::FILE* log = std::fopen((logFolder() / "app.log").c_str(), "w");
            ASSERT_NE(log, nullptr);
            for (int i = 0; i < Lines; ++i) std::fprintf(log, "logged line %d %s\n", i, padding.c_str());
            std::fclose(log);
        }
        // The page's reader stops after the third batch until the test lets it go on.
        struct Reading {
            // The reader's callback and the test share this state, and the lock guards both
            // values. The one condition serves both directions: the callback reports the third
            // batch with it, and the test reports that reading may go on.
            std::mutex lock;
            std::condition_variable changed;
            int batches = 0;
            bool resumed = false;
        };
        // Shared ownership, because the callback keeps its own copy of the pointer: the state
        // stays alive for it even if a failed assertion ends the test body early.
        auto reading = std::make_shared<Reading>();
        const std::string temp = temp_.path().string();
        vormtest::ExtensionHarness runtime(
            VORM_RUNTIME_PROGRAM,
            {{"-n"},
             {"TEMP=" + temp, "TMP=" + temp, "TMPDIR=" + temp},
             [reading](const std::string& text, const COtxValue&) {
                 if (text.find("Progress") == std::string::npos) return;
                 std::unique_lock lock(reading->lock);
                 // The count goes up for each batch, but only the third stops here. Batches 1 and
                 // 2 return at once, and so do 4 and later ones once the reader goes on.
                 if (++reading->batches != 3) return;
                 reading->changed.notify_all();
                 // Waiting gives the lock free, so the test can read the count and set the flag
                 // meanwhile. The deadline keeps the reader from hanging for good if the test has
                 // already given up.
                 reading->changed.wait_for(lock, vormtest::ExtensionHarness::Deadline, [&] { return reading->resumed; });
             }});
        const COtxValue id = COtxInt(1, 10);
        runtime.request("GetLog", id,
                        mapOf({{"subSystem", COtxString("APP")},
                               {"logEntries", COtxInt(1000)},
                               {"logLength", COtxInt(-1)}}));
        {
            // The condition is checked before the first sleep, so it does not matter whether the
            // third batch came before or after this point.
            std::unique_lock lock(reading->lock);
            ASSERT_TRUE(reading->changed.wait_for(lock, vormtest::ExtensionHarness::Deadline,
                                                  [&] { return reading->batches >= 3; }));
        }
        // The pipes are closed while the reader still stands at the third batch, and it is let go
        // afterwards. The other way round it could read on before the close, and the runtime might
        // finish its sending first.
        if (pageGone) {
            runtime.closeLink();
        } else {
            runtime.closeInput();
        }
        {
            // The flag changes under the lock, so the change cannot slip in between the reader's
            // check of it and its going to sleep, where the notification would be lost.
            std::lock_guard lock(reading->lock);
            reading->resumed = true;
        }
        reading->changed.notify_all();
        EXPECT_EQ(runtime.waitForExit(), 0);

        // The runtime writes lines of its own into app.log, so the test's lines are picked out by
        // their prefix; rfind with position 0 looks at the start of the line and nowhere else.
        std::vector<std::string> kept;
        for (const std::string& line : lines(appLog()))
            if (line.rfind("logged line ", 0) == 0) kept.push_back(line);
        if (pageGone) {
            ASSERT_EQ(kept.size(), static_cast<std::size_t>(Lines));
            for (int i = 0; i < Lines; ++i)
                ASSERT_EQ(kept[static_cast<std::size_t>(i)], "logged line " + std::to_string(i) + " " + padding);
        } else {
            const COtxValue answer = runtime.finalResponse(id);
            ASSERT_EQ(answer.Type(), OTX::MapType);
            EXPECT_EQ(text(member(answer, "value")), "GetLog");
            // Counts the lines and is at the same time the number expected next. A missing,
            // doubled or misplaced line therefore fails at its own place, and the total after the
            // loop shows that the end of the log arrived too.
            int sent = 0;
            for (const COtxValue& r : runtime.responsesOf(id)) {
                if (text(member(r, "type")) != "Progress") continue;
                for (const std::string& line : lines(text(member(r, "value")))) {
                    if (line.rfind("logged line ", 0) != 0) continue;
                    ASSERT_EQ(line, "logged line " + std::to_string(sent++) + " " + padding);
                }
            }
            EXPECT_EQ(sent, Lines);
            EXPECT_EQ(kept.size(), 0u);
        }
    }
}

// A log file the runtime cannot read (or, to clear it, write): "GetLog" fails with the reason,
// sends nothing and deletes nothing. A folder that cannot be searched does not keep the runtime
// from the file it holds open. Readable again, every line comes.
TEST_F(RuntimeE2e, GetLogOfALogThatCannotBeReadSaysWhy) {
    std::vector<std::string> arguments{"-n"};
    std::string program = VORM_RUNTIME_PROGRAM;
    // setpriv takes the two capabilities that let root pass over file modes out of the bounding
    // set and then runs the runtime, which so meets "Permission denied" like another user. The
    // test process keeps its powers.
    if (::geteuid() == 0) {
        // Root reads every file unless it gives up the powers to.
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv reads every file";
        program = "/usr/bin/setpriv";
        arguments = {"--bounding-set=-dac_override,-dac_read_search", VORM_RUNTIME_PROGRAM, "-n"};
    }
    EXPECT_EQ(runToEnd({"-n"}), 0);  // makes the log folder
    const fs::path log = logFolder() / "test.log";
    std::string logged;
    for (int i = 0; i < 50; ++i) logged += "logged line " + std::to_string(i) + "\n";
    vormtest::writeFile(log, logged);
    // Started while the modes are still normal, so the runtime has its logs open before the cases
    // below change the permissions under it.
    auto runtime = start(arguments, program);
    // File mode 0200 can be written but not read, so the request fails with or without clearing.
    // 0400 can be read but not written, so it fails just when it should clear. The two cases that
    // succeed do not clear, which leaves the same 50 lines for the case after them and for the
    // last request.
    const struct {
        mode_t file;
        mode_t folder;
        bool clear;
        const char* failure;  // none: every line is sent
    } cases[] = {
        {0200, 0700, true, "The log TEST cannot be read: Permission denied"},
        {0200, 0700, false, "The log TEST cannot be read: Permission denied"},
        {0400, 0700, true, "The log TEST cannot be cleared: Permission denied"},
        {0400, 0700, false, nullptr},
        {0600, 0000, false, nullptr},
    };
    long long id = 0;
    for (const auto& c : cases) {
        // The modes appear in decimal in the trace: 0200 in 0700 with clearing reads "128 in 448,
        // clear".
        SCOPED_TRACE(std::to_string(c.file) + " in " + std::to_string(c.folder) + (c.clear ? ", clear" : ""));
        ASSERT_EQ(::chmod(log.c_str(), c.file), 0);
        // The folder comes after the file because a folder with mode 0000 would bar an ordinary
        // user from reaching the file by its path. For the same reason the folder is restored
        // first below.
        ASSERT_EQ(::chmod(logFolder().c_str(), c.folder), 0);
        runtime->request("GetLog", ++id,
                         mapOf({{"subSystem", COtxString("TEST")},
                                {"clear", COtxBool(c.clear)},
                                {"logEntries", COtxInt(1000)},
                                {"logLength", COtxInt(-1)}}));
        // The answer has to be in before the modes are restored; otherwise the runtime might
        // handle the request with the normal ones.
        const std::string type = runtime->finalType(id);
        const std::string value = text(runtime->finalValue(id));
        std::string sent;
        for (const COtxValue& r : runtime->responsesOf(id))
            if (text(member(r, "type")) == "Progress") sent += text(member(r, "value"));
        ASSERT_EQ(::chmod(logFolder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
        if (c.failure) {
            EXPECT_EQ(type, "Fail");
            EXPECT_EQ(value, c.failure);
        } else {
            EXPECT_EQ(type, "Success") << value;
        }
        // A failed request must not have sent a part of the log before it failed, and the file
        // must be untouched in each case, including the one that failed at the clearing.
        EXPECT_EQ(sent, c.failure ? "" : logged);
        EXPECT_EQ(readFile(log), logged);
    }
    // The same runtime, now with normal modes and the default clearing: the earlier failures left
    // nothing behind that would keep it from sending the 50 lines and emptying the file.
    runtime->request(
        "GetLog", ++id,
        mapOf({{"subSystem", COtxString("TEST")}, {"logEntries", COtxInt(1000)}, {"logLength", COtxInt(-1)}}));
    ASSERT_EQ(runtime->finalType(id), "Success");
    std::string sent;
    for (const COtxValue& r : runtime->responsesOf(id))
        if (text(member(r, "type")) == "Progress") sent += text(member(r, "value"));
    EXPECT_EQ(sent, logged);
    EXPECT_EQ(readFile(log), "");
}

// Two runtimes logging into one folder: every line that one logs while the other reads and clears
// the log over and over is sent exactly once, none deleted unread.
TEST_F(RuntimeE2e, RepeatedGetLogSendsEveryLineOfAnotherRuntimeOnce) {
    auto reader = start({"-n"});
    auto other = start({"-n"});
    constexpr long long Requests = 300;
    // Sent without waiting for answers, so that this runtime is logging while the other one reads
    // and clears. Develop mode is needed for the lines that name the command.
    for (long long id = 1; id <= Requests; ++id) other->request("GetLogLevels", id);
    std::size_t sent = 0;
    // Reads and clears the log once, with one line per batch, and adds up the lines of the other
    // runtime. The cut is off so that the searched words cannot be lost at the end of a line. The
    // reader's own lines say "GetLog" without "Levels" and are not counted.
    const auto getLog = [&](long long id) {
        reader->request(
            "GetLog", id,
            mapOf({{"subSystem", COtxString("APP")}, {"logEntries", COtxInt(1)}, {"logLength", COtxInt(-1)}}));
        ASSERT_EQ(reader->finalType(id), "Success");
        for (const COtxValue& r : reader->responsesOf(id)) {
            if (text(member(r, "type")) != "Progress") continue;
            for (const std::string& line : lines(text(member(r, "value"))))
                if (line.find("LogCtrl::Command:GetLogLevels") != std::string::npos) ++sent;
        }
    };
    // Every request answered, so every line logged: the four workers answer in any order.
    long long answered = 0;
    // Looks without waiting and goes on from where it stopped. With requests 1 and 2 answered it
    // tries 3; if 4 is in but 3 is not, it stays at 2 until a later call finds 3.
    const auto allAnswered = [&] {
        while (answered < Requests && !other->responsesOf(answered + 1).empty()) ++answered;
        return answered == Requests;
    };
    // The increment inside the loop leaves an unused id for the last request below. The upper
    // bound ends the loop if an answer stays out.
    long long id = 1;
    while (!allAnswered() && id < 100000) getLog(id++);
    for (long long request = 1; request <= Requests; ++request) ASSERT_EQ(other->finalType(request), "Success");
    // Lines logged after the last turn of the loop are still in the file. With the requests
    // answered, one more read collects them, and the sum can be final.
    getLog(id);
    // Fewer than 300 means lines were deleted unread, more means lines were sent twice. The check
    // after it shows that none is left in the file.
    EXPECT_EQ(sent, static_cast<std::size_t>(Requests)) << "after " << id << " GetLog requests";
    EXPECT_EQ(appLog().find("GetLogLevels"), std::string::npos);
}

TEST_F(RuntimeE2e, ClearLogEmptiesTheAppLogUnlessInDevelopMode) {
    for (const bool develop : {false, true}) {
        SCOPED_TRACE(develop ? "develop" : "normal");
        auto runtime = start(develop ? std::vector<std::string>{"-n"} : std::vector<std::string>{});
        runtime->request("ClearLog", 1);
        ASSERT_EQ(runtime->finalType(1), "Success");
        EXPECT_EQ(text(runtime->finalValue(1)), "");
        runtime->request("ClearLog", 2, mapOf({{"subSystem", COtxString("BAD")}}));
        // In develop mode the request is ignored before its parameters matter, so even an unknown
        // subsystem gets a Success; otherwise it is refused.
        EXPECT_EQ(runtime->finalType(2), develop ? "Success" : "Fail");
        EXPECT_EQ(appLog().find("Starting..") != std::string::npos, develop);
        runtime->closeInput();
        EXPECT_EQ(runtime->waitForExit(), 0);
        if (develop) {
            EXPECT_NE(appLog().find("LogCtrl::ClearLog:ignored"), std::string::npos);
        }
        // The second turn must find its own "Starting.." in the log. The runtime has exited by
        // now, so nothing writes to the folder while it is removed.
        fs::remove_all(logFolder());
    }
}

TEST_F(RuntimeE2e, UnitSpecBesideTheProgramGivesCountryGroups) {
    // The copy has the unit specification beside it, and the test after this one makes a copy
    // without it. The runtime looks in the folder of its own program, which is why a copy is
    // needed.
    const fs::path program = vormtest::copyRuntime(temp_ / "bin", true);
    auto runtime = start({}, program.string());
    runtime->request("GetCountryGroups", 1);
    ASSERT_EQ(runtime->finalType(1), "Success");
    COtxValue groups = runtime->finalValue(1);
    EXPECT_EQ(text(member(groups, "selectedGroup")), "");
    const OTX::ValueList all = member(groups, "allGroups").List();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(text(member(all[0], "name")), "EU");
    EXPECT_EQ(text(member(all[0], "displayName")), "Europe");

    // The language changes the display name, here "Europe" to "Europa", while groups are still
    // selected by their name, such as "NA".
    runtime->request("GetCountryGroups", 2, mapOf({{"language", COtxString("de")}}));
    EXPECT_EQ(text(member(member(runtime->finalValue(2), "allGroups").List()[0], "displayName")), "Europa");

    runtime->request("SetCountryGroup", 3, mapOf({{"groupName", COtxString("NA")}}));
    ASSERT_EQ(runtime->finalType(3), "Success");
    EXPECT_EQ(runtime->finalValue(3), mapOf({{"selectedGroup", COtxString("NA")}}));

    runtime->request("SetCountryGroup", 4, mapOf({{"groupName", COtxString("Mars")}}));
    EXPECT_EQ(runtime->finalType(4), "Fail");
    EXPECT_EQ(text(runtime->finalValue(4)), "failed to select groupMars");
    runtime->request("SetCountryGroup", 5, mapOf({{"groupName", COtxInt(7)}}));
    EXPECT_EQ(runtime->finalType(5), "Fail");

    runtime->request("UpdateUnitSpec", 6, mapOf({{"anything", COtxString("x")}}));
    ASSERT_EQ(runtime->finalType(6), "Success");
    EXPECT_EQ(text(runtime->finalValue(6)), "");

    runtime->request("GetCountryGroups", 7);
    groups = runtime->finalValue(7);
    // The selection made by request 3 outlasts the two refused selections and the update of the
    // specification in between.
    EXPECT_EQ(text(member(groups, "selectedGroup")), "NA");
    EXPECT_EQ(member(groups, "allGroups").List().size(), 3u);
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
    EXPECT_EQ(appLog().find("UNIT-SPEC"), std::string::npos);
}

TEST_F(RuntimeE2e, WithoutUnitSpecTheRuntimeStartsAndLogsWhy) {
    for (const bool develop : {false, true}) {
        SCOPED_TRACE(develop ? "develop" : "normal");
        const fs::path program = vormtest::copyRuntime(temp_ / "bare", false);
        auto runtime = start(develop ? std::vector<std::string>{"-n"} : std::vector<std::string>{}, program.string());
        runtime->request("GetCountryGroups", 1);
        ASSERT_EQ(runtime->finalType(1), "Success");
        EXPECT_TRUE(member(runtime->finalValue(1), "allGroups").List().empty());
        // "EU" exists when the specification is there, so this failure comes from the missing file
        // and not from a wrong name.
        runtime->request("SetCountryGroup", 2, mapOf({{"groupName", COtxString("EU")}}));
        EXPECT_EQ(text(runtime->finalValue(2)), "failed to select groupEU");
        runtime->closeInput();
        EXPECT_EQ(runtime->waitForExit(), 0);

        const std::string notFound = "Unit spec not found at path " + (temp_ / "bare" / "UnitSpec.xml").string();
        const std::string log = appLog();
        EXPECT_NE(log.find("No OTX UNIT-SPEC available: " + notFound), std::string::npos) << log;
        // The reason is logged in both modes, but the lines of this source appear just in develop
        // mode, so the comparison is with the flag itself.
        EXPECT_EQ(log.find(":LocalUtil:") != std::string::npos, develop) << log;
        fs::remove_all(logFolder());
    }
}

TEST_F(RuntimeE2e, RequestsThatCannotBeServedFailWithTheirTexts) {
    auto runtime = start({});
    struct Case {
        const char* request;
        COtxValue parameters;
        std::string failure;
    };
    // The cases cover sequences that are not running, a missing file, missing or ill-typed
    // parameters, steps taken before a supplier or module is selected, and an unknown request.
    // Where the text is empty, the test asks for a failure but leaves its wording open.
    const std::vector<Case> cases{
        {"CancelSequence", mapOf({{"sequenceId", COtxString("X")}}), "Sequence X not running"},
        {"ControlSequence", mapOf({{"sequenceId", COtxString("X")}, {"action", COtxString("stop")}}),
         "Sequence X not running"},
        {"SendEvent", mapOf({{"sequenceId", COtxString("Y")}, {"answer", COtxInt(1)}}), "Sequence Y not running"},
        {"RunSequence", mapOf({{"sequenceId", COtxString("Z")}}), "File not found: Z (category OTX)"},
        {"CancelSequence", COtxMap(), ""},
        {"ControlSequence", mapOf({{"sequenceId", COtxString("X")}}), ""},
        {"ControlSequence",
         mapOf({{"sequenceId", COtxString("X")}, {"action", COtxString("run")}, {"parameters", COtxInt(1)}}), ""},
        {"GetModules", COtxMap(), "No supplier selected"},
        {"ReleaseModule", COtxMap(), "Module not selected"},
        {"Load", COtxMap(), ""},
        {"AddCache", mapOf({{"name", COtxString("..")}}), "Invalid cache name: .."},
        {"UpdateContext", mapOf({{"data", COtxList()}}), ""},
        {"SetPersistence", mapOf({{"data", COtxString("[")}}), ""},
        {"NoSuchThing", COtxMap(), "Unsupported request: NoSuchThing"},
    };
    long long id = 1;
    for (const Case& c : cases) {
        runtime->request(c.request, id, c.parameters);
        const COtxValue response = runtime->finalResponse(id);
        ASSERT_NE(response.Type(), OTX::EmptyType) << c.request;
        EXPECT_EQ(text(member(response, "type")), "Fail") << c.request;
        // The answer repeats the name of the request, even for one the runtime does not know.
        EXPECT_EQ(text(member(response, "response")), c.request);
        if (!c.failure.empty()) {
            EXPECT_EQ(text(member(response, "value")), c.failure) << c.request;
        }
        ++id;
    }

    // A frame that cannot be parsed has no id to answer to. Its failure comes back under id 0 with
    // the name "Unknown", which is why the requests of this test start at 1.
    runtime->sendFrame("this is no JSON");
    runtime->request("GetVersions", 100);
    ASSERT_EQ(runtime->finalType(100), "Success");  // the link goes on
    const std::vector<COtxValue> unknown = runtime->responsesOf(0);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(text(member(unknown[0], "response")), "Unknown");
    EXPECT_EQ(text(member(unknown[0], "type")), "Fail");
    // Just the start of the text is compared, since the rest depends on how the parser words its
    // complaint.
    EXPECT_EQ(text(member(unknown[0], "value")).rfind("Request exception: ", 0), 0u);
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
}

TEST_F(RuntimeE2e, EndOfInputWhileRequestsAreInFlightEndsWithExitCodeZero) {
    auto runtime = start({"-n"});
    // Fills the log, because these requests are logged in develop mode. The reads below then have
    // much to send, one line at a time, and none of them clears the log for the others.
    for (long long id = 1; id <= 300; ++id) runtime->request("GetLogLevels", id);
    ASSERT_EQ(runtime->finalType(300), "Success");
    for (long long id = 301; id <= 308; ++id) {
        runtime->request(
            "GetLog", id,
            mapOf({{"subSystem", COtxString("APP")}, {"logEntries", COtxInt(1)}, {"clear", COtxBool(false)}}));
    }
    // Closed without waiting for any of the eight reads. The runtime must still come to its last
    // log line and exit with 0, rather than break off or hang on them.
    runtime->closeInput();
    EXPECT_EQ(runtime->waitForExit(), 0);
    EXPECT_NE(appLog().find(":main:Done.."), std::string::npos);
}

// The first of two envelopes of a message with envelope id n, sent as one frame.
void sendHalfMessage(RuntimeProcess& runtime, long long n) {
    // For n = 1000 this is {"id":1000,"part":1,"totalParts":2,"data":"["}. The second part is not
    // sent, so the runtime has to keep the message open.
    runtime.sendFrame("{\"id\":" + std::to_string(n) + ",\"part\":1,\"totalParts\":2,\"data\":\"[\"}");
}

TEST_F(RuntimeE2e, WholeRequestsAreAnsweredWhileTheMostMessagesAreHalfJoined) {
    auto runtime = start({});
    // The ids 1000 to 1063 are 64 open messages, exactly the bound. Requests that come whole must
    // still get through and not count against it.
    for (long long n = 1000; n < 1064; ++n) sendHalfMessage(*runtime, n);
    for (long long id = 1; id <= 2; ++id) {
        runtime->request("GetVersions", id);
        EXPECT_EQ(runtime->finalType(id), "Success") << id;
    }
    // One more open message than the bound ends the link, as an unreadable envelope does.
    sendHalfMessage(*runtime, 1064);
    // The input was not closed, so it is the 65th open message that ends the program, and it does
    // so with the normal exit code.
    EXPECT_EQ(runtime->waitForExit(), 0);
    EXPECT_NE(appLog().find("Too many partial messages, maximum = 64"), std::string::npos);
}

TEST_F(RuntimeE2e, SendRequestToolPrintsTheAnswerAndExitsZeroOnSuccess) {
    // The shell sees TEMP, the tool, the runtime, its options, "--" and the request. Single quotes
    // keep the double quotes of the JSON and blanks in the paths away from the shell.
    const std::string command = std::string("TEMP='") + temp_.path().string() + "' '" + VORM_SEND_REQUEST_PROGRAM +
                                "' '" + VORM_RUNTIME_PROGRAM + "' -n -- '{\"request\":\"GetVersions\",\"id\":7}'";
    const auto [status, output] = vormtest::runShell(command);
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> printed = lines(output);
    ASSERT_EQ(printed.size(), 1u) << output;
    const COtxValue response = OTX::FromJSON(printed[0]);
    EXPECT_EQ(text(member(response, "type")), "Success");
    EXPECT_EQ(member(response, "id"), COtxInt(7));
    EXPECT_EQ(text(member(member(response, "value").List()[0], "name")), "VormRuntime");
    // The log lies under the test's folder, so both TEMP and the start of the runtime went through
    // the tool.
    EXPECT_TRUE(fs::exists(logFolder() / "app.log"));

    const std::string failing = std::string("TEMP='") + temp_.path().string() + "' '" + VORM_SEND_REQUEST_PROGRAM +
                                "' '" + VORM_RUNTIME_PROGRAM + "' -- '{\"request\":\"Nope\",\"id\":1}' >/dev/null";
    // std::system returns a wait status, not the exit code: an exit with 1 is 256 on Linux, and
    // the macro takes the 1 out of it. The printed answer is thrown away, as the code alone is
    // checked.
    EXPECT_EQ(WEXITSTATUS(std::system(failing.c_str())), 1);
}

TEST_F(RuntimeE2e, SendRequestToolPassesPathAndArgumentsWithBlanksUnchanged) {
    // There is a blank in the path of the program and another in the log folder option. If the
    // tool split either one, the program would not be found or the logs would land in another
    // folder.
    const fs::path program = vormtest::copyRuntime(temp_ / "a folder" / "bin", true);
    const std::string command = std::string("TEMP='") + temp_.path().string() + "' '" + VORM_SEND_REQUEST_PROGRAM +
                                "' '" + program.string() + "' -l 'my logs/' -- " +
                                "'{\"request\":\"GetCountryGroups\",\"id\":4}'";
    const auto [status, output] = vormtest::runShell(command);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(R"("id":4,"response":"GetCountryGroups","type":"Success")"), std::string::npos) << output;
    // The unit specification beside the program was found, and the log folder came whole.
    EXPECT_NE(output.find(R"("name":"EU")"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(logFolder("my logs") / "app.log"));
}

}  // namespace
