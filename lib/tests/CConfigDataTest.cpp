/*
 * Tests reading the install options file, from finding it to handing out text and number options
 * and debug levels. Each test writes a small XML file into the log capture's folder, parses it
 * with a CConfigData and then checks the stored options and the logged lines. Log levels are
 * process-wide state: a debug option changes them for as long as its CConfigData lives, so several
 * tests use inner blocks to end that life at a chosen point. The file is named by the argument, by
 * PDU_CFG_FILE or by the folder of the running program, and the last fixture tests cover that
 * choice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/CConfigData.h"
#include "lib/CLog.h"
#include "lib/tests/LogCapture.h"
#include "platform/env/Environment.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::LogCapture;
// The root name can be changed so that a well-formed file with the wrong root can be made.
std::string options(const std::string& children, const std::string& root = "D_PDU_API_CFG") {
    return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + children + "</" + root + ">\n";
}

// Values go in without escaping, so callers pass text that is already valid inside an XML
// attribute.
std::string option(const std::string& name, const std::string& type, const std::string& value) {
    return "  <Opt Name=\"" + name + "\" Type=\"" + type + "\" Value=\"" + value + "\"/>\n";
}

// The message has to end the line and the line has to carry the ERROR tag, so the same words at
// another level do not count.
bool logged(const LogCapture& log, const std::string& message) {
    for (const auto& line : log.lines())
        if (line.ends_with(":" + message) && line.find(" ERROR  ") != std::string::npos) return true;
    return false;
}

// The log capture also provides the folder for the option file. Each write replaces the previous
// file, so a test works with one such file at a time.
class ConfigFile : public testing::Test {
protected:
    std::string write(const std::string& text) {
        const auto file = log.folder() / "D_PDU_API_CFG.XML";
        vormtest::writeFile(file, text);
        return file.string();
    }
    LogCapture log;
};

TEST_F(ConfigFile, DebugOptionSuppliesALevelTableUntilDestroyed) {
    // The comment and the loose text between the elements show that nodes other than options are
    // passed over.
    const std::string file = write(options(option("DbgCOMMS", "String", "DEBUG2") + "  <!-- comment -->text\n"));
    {
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 0u);
        // DEBUG2 is level 6 and applies to the named subsystem only; the others stay at 1.
        for (int s = 0; s < CLog::SubsystemCount; ++s) EXPECT_EQ(CLog::GetLevel(s), s == CLog::COMMS ? 6 : 1) << s;
        // The kernel lists a process's mapped files here. DEBUG.CFG must be absent while the
        // option supplies the levels and present again once the object is destroyed.
        EXPECT_EQ(vormtest::readFile("/proc/self/maps").find("DEBUG.CFG"), std::string::npos);
    }
    EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 1);
    EXPECT_NE(vormtest::readFile("/proc/self/maps").find("DEBUG.CFG"), std::string::npos);
}

TEST_F(ConfigFile, LevelNameInLowerCaseSuppliesNothing) {
    // Level names are case-sensitive. The option is still accepted as text, so parsing succeeds,
    // but no level follows from it and DEBUG.CFG stays mapped.
    const std::string file = write(options(option("DbgCOMMS", "String", "debug2")));
    CConfigData config("D_PDU_API_CFG");
    EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 0u);
    EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 1);
    EXPECT_NE(vormtest::readFile("/proc/self/maps").find("DEBUG.CFG"), std::string::npos);
}

// The text is read as a signed 32-bit number and handed out as its 32-bit pattern: "-1" becomes
// 0xFFFFFFFF, not a wider run of ones. Surrounding blanks and a plus sign are accepted.
TEST_F(ConfigFile, NumberOptionsAreSigned32BitPatterns) {
    struct Case {
        std::string value;
        unsigned long expected;
    } cases[] = {
        {"-1", 0xFFFFFFFFul}, {" 42 ", 42}, {"2147483647", 0x7FFFFFFF}, {"-2147483648", 0x80000000ul}, {"+7", 7}};
    for (const auto& c : cases) {
        const std::string file = write(options(option("Retries", "UNUM32", c.value)));
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 0u) << c.value;
        unsigned long value = 0;
        EXPECT_EQ(config.GetNumberOption("Retries", &value), 0u);
        EXPECT_EQ(value, c.expected) << c.value;
        std::string text = "unchanged";
        // An option is available only under the kind it was stored as. A failed call leaves the
        // caller's variable untouched.
        EXPECT_EQ(config.GetStringOption("Retries", &text), 1u);
        EXPECT_EQ(text, "unchanged");
    }
}

TEST_F(ConfigFile, BadNumberEndsTheReadKeepingEarlierOptions) {
    // 2147483648 is one more than the largest signed 32-bit number. The others are not numbers,
    // are empty, have trailing text or consist of a sign alone.
    for (const std::string bad : {"abc", "", "2147483648", "12x", "-"}) {
        // Without this the error line of an earlier value could satisfy the check for this one.
        log.clear();
        const std::string file =
            write(options(option("ShortName", "String", "EARLY") + option("Retries", "UNUM32", bad) +
                          option("DbgCOMMS", "String", "DEBUG2") + option("Late", "String", "x")));
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 1u) << bad;
        EXPECT_TRUE(logged(log, "Failed to parse")) << bad;
        std::string text;
        // Reading stops at the bad number: the option before it stays available, while the two
        // after it, including the debug level, never take effect.
        EXPECT_EQ(config.GetStringOption("ShortName", &text), 0u);
        EXPECT_EQ(text, "EARLY");
        EXPECT_EQ(config.GetStringOption("DbgCOMMS", &text), 1u);
        EXPECT_EQ(config.GetStringOption("Late", &text), 1u);
        EXPECT_EQ(CLog::GetLevel(CLog::COMMS), 1);
    }
}

TEST_F(ConfigFile, WrongRootStoresNothing) {
    // The XML is well formed, so the failure comes from the root name alone and has its own
    // message.
    const std::string file = write(options(option("ShortName", "String", "X"), "D_PDU_API_CONFIG"));
    CConfigData config("D_PDU_API_CFG");
    EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 1u);
    EXPECT_TRUE(logged(log, "No root tag"));
    std::string text;
    EXPECT_EQ(config.GetStringOption("ShortName", &text), 1u);
}

TEST_F(ConfigFile, TextOptionsExpandVariablesAndTheLaterNameWins) {
    // The last "String" entry for Folder wins. The entries typed "Number" and "string" come later
    // still and would replace it if type names were not matched exactly. A missing Value is stored
    // as empty text, a missing Name as the empty name, a missing Type drops the option, and a
    // nested Opt is not read.
    const std::string file = write(options(
        option("Folder", "String", "first") + option("Folder", "String", "%TEMP%/pdu") +
        option("Folder", "Number", "ignored") + option("Folder", "string", "ignored") +
        "  <Opt Name=\"NoValue\" Type=\"String\"/>\n  <Opt Name=\"Untyped\" Value=\"1\"/>\n" +
        "  <Opt Type=\"String\" Value=\"unnamed\"><Deeper Name=\"Inner\" Type=\"String\" Value=\"1\"/></Opt>\n"));
    CConfigData config("D_PDU_API_CFG");
    EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 0u);
    std::string text;
    EXPECT_EQ(config.GetStringOption("Folder", &text), 0u);
    // TEMP must be set in the environment, because a std::string cannot be built from a null
    // pointer.
    EXPECT_EQ(text, std::string(std::getenv("TEMP")) + "/pdu");
    unsigned long number = 5;
    EXPECT_EQ(config.GetNumberOption("Folder", &number), 1u);
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(config.GetStringOption("NoValue", &text), 0u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(config.GetStringOption("", &text), 0u);
    EXPECT_EQ(text, "unnamed");
    EXPECT_EQ(config.GetStringOption("Untyped", &text), 1u);
    EXPECT_EQ(config.GetStringOption("Inner", &text), 1u);
}

TEST_F(ConfigFile, MalformedAndHostileFilesFailCleanly) {
    // The first two texts have unclosed elements and the third refers to an external entity. The
    // fourth nests entities, each ten times the one before: "a" is 10 characters, so "f" would
    // expand to 1,000,000. The binary text is given its length of 4 because it contains a zero
    // byte, which would otherwise end it early.
    const std::string hostile[] = {
        "<D_PDU_API_CFG><Opt Name=\"ShortName\" Type=\"String\" Value=\"X\"/>",
        "<D_PDU_API_CFG><Opt Name=\"A\" Type=\"String\" Value=\"X\"></D_PDU_API_CFG>",
        "<?xml version=\"1.0\"?><!DOCTYPE D_PDU_API_CFG [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<D_PDU_API_CFG><Opt Name=\"ShortName\" Type=\"String\" Value=\"&x;\"/></D_PDU_API_CFG>",
        "<?xml version=\"1.0\"?><!DOCTYPE D_PDU_API_CFG [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
        "<D_PDU_API_CFG><Opt Name=\"ShortName\" Type=\"String\" Value=\"&f;\"/></D_PDU_API_CFG>",
        std::string("\xff\xfe\x00<", 4),
        "",
    };
    for (const auto& text : hostile) {
        log.clear();
        const std::string file = write(text);
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(file.c_str()), 1u) << text;
        EXPECT_TRUE(logged(log, "Failed to parse")) << text;
        std::string value;
        // The first text holds a complete option before it breaks off, and even that one must not
        // be stored. A bad number, in contrast, keeps the options before it.
        EXPECT_EQ(config.GetStringOption("ShortName", &value), 1u) << text;
    }
    CConfigData missing("D_PDU_API_CFG");
    EXPECT_EQ(missing.ParseInstallOptions((log.folder() / "absent.xml").c_str()), 1u);
}

TEST_F(ConfigFile, PathFromTheEnvironmentElseTheModuleFolder) {
    // With a null argument the path comes from PDU_CFG_FILE, which the distinctive value proves.
    const std::string file = write(options(option("ShortName", "String", "FROM_ENV")));
    ::setenv("PDU_CFG_FILE", file.c_str(), 1);
    {
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(nullptr), 0u);
        std::string text;
        EXPECT_EQ(config.GetStringOption("ShortName", &text), 0u);
        EXPECT_EQ(text, "FROM_ENV");
    }
    ::setenv("PDU_CFG_FILE", "", 1);
    // An empty variable counts as unset, so the search falls back to the program's folder. The
    // levels are raised to DEBUG so that the path line checked below gets written.
    int levels[CLog::SubsystemCount];
    std::fill(std::begin(levels), std::end(levels), CLog::DEBUG);
    CLog::UseLevels(levels);
    {
        CConfigData config("D_PDU_API_CFG");
        EXPECT_EQ(config.ParseInstallOptions(nullptr), 1u);
    }
    ::unsetenv("PDU_CFG_FILE");
    const std::string folder = vorm::platform::programFile().parent_path().string() + "/";
    // The logged name is the folder with its closing slash and without a file name.
    EXPECT_NE(log.text().find(":CConfigData::ParseInstallOptions:QualifiedName = " + folder + "\n"), std::string::npos)
        << log.text();
    char buffer[512];
    EXPECT_EQ(CConfigData::GetCurrentExecutingFolder(buffer, sizeof buffer), 0u);
    EXPECT_EQ(std::string(buffer), folder);
    // A short buffer is not an error: 4 bytes take the first three characters and the terminating
    // zero.
    EXPECT_EQ(CConfigData::GetCurrentExecutingFolder(buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer), folder.substr(0, 3));
}

// Unlike the check for errors above, this accepts any level tag and finds the text anywhere in the
// line.
bool loggedAt(const LogCapture& log, const char* tag, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) return true;
    return false;
}

// The file beside the module is optional: its absence is a DEBUG note, never an error. A file the
// caller or PDU_CFG_FILE names must be there.
TEST_F(ConfigFile, AnAbsentFileBesideTheModuleIsANoteAndANamedOneAnError) {
    const std::string beside = vorm::platform::programFile().parent_path().string() + "/D_PDU_API_CFG.XML";
    // The default cases rely on there being no such file. Stop here if there is one, since they
    // would then read it.
    ASSERT_FALSE(std::filesystem::exists(beside)) << beside;
    const std::string absent = (log.folder() / "absent" / "D_PDU_API_CFG.XML").string();
    const std::string folder = (log.folder() / "folder").string();
    std::filesystem::create_directory(folder);
    // This path runs through a regular file as if it were a folder, so opening it fails for
    // another reason than a plain missing file.
    const std::string notADir = write(options(option("ShortName", "String", "X"))) + "/D_PDU_API_CFG.XML";
    // Only a file named explicitly makes its absence an error. An empty variable or an empty
    // argument names nothing and falls under the default rule.
    struct Case {
        const char* what;
        const char* env;   // PDU_CFG_FILE, null: unset
        const char* path;  // argument
        bool error;
    } cases[] = {
        {"default, variable unset", nullptr, nullptr, false},
        {"default, variable empty", "", nullptr, false},
        {"empty argument", nullptr, "", false},
        {"variable names an absent file", absent.c_str(), nullptr, true},
        {"argument names an absent file", nullptr, absent.c_str(), true},
        {"argument names a folder", nullptr, folder.c_str(), true},
        {"argument under a file", nullptr, notADir.c_str(), true},
    };
    // Every case fails with status 1 at both levels. What differs is the log: errors appear at
    // WARN too, while the note about the default file appears at DEBUG only.
    for (const int level : {CLog::WARN, CLog::DEBUG}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (level == CLog::DEBUG ? " at DEBUG" : " at WARN"));
            if (c.env)
                ::setenv("PDU_CFG_FILE", c.env, 1);
            else
                ::unsetenv("PDU_CFG_FILE");
            int levels[CLog::SubsystemCount];
            std::fill(std::begin(levels), std::end(levels), level);
            CLog::UseLevels(levels);
            // Cleared after the new levels are in place, so the checks see only what this case
            // logs.
            log.clear();
            {
                CConfigData config("D_PDU_API_CFG");
                EXPECT_EQ(config.ParseInstallOptions(c.path), 1u);
                std::string text;
                EXPECT_EQ(config.GetStringOption("ShortName", &text), 1u);
            }
            EXPECT_EQ(logged(log, "Failed to parse"), c.error) << log.text();
            if (!c.error) {
                EXPECT_EQ(log.text().find(" ERROR  "), std::string::npos) << log.text();
                EXPECT_EQ(loggedAt(log, " DEBUG  ", "No configuration file " + beside), level == CLog::DEBUG)
                    << log.text();
            }
            // Matches the UseLevels call above and comes before the array it was given goes out of
            // scope.
            CLog::ReleaseLevels();
        }
    }
    ::unsetenv("PDU_CFG_FILE");
}

// Runs without the fixture because it needs neither a file nor a log. The counts fix the size of
// both tables, so adding a name means changing them here.
TEST(ConfigNames, TablesAndXmlEquals) {
    EXPECT_EQ(LogLevelMap().size(), 8u);
    EXPECT_EQ(LogLevelMap().at("DEBUG3"), 7);
    EXPECT_EQ(DebugCategoryMap().size(), 19u);
    EXPECT_EQ(DebugCategoryMap().at("DbgPRTCLTRANS"), 13);
    EXPECT_EQ(DebugCategoryMap().begin()->first, "DbgAPP");
    // The parser's characters are 16-bit units, so the text is spelled out and ended with an
    // explicit zero. A null on either side compares as unequal, and so does a mere beginning of
    // the text.
    const XMLCh abc[] = {u'a', u'b', u'c', 0};
    EXPECT_TRUE(XMLEquals(abc, "abc"));
    EXPECT_FALSE(XMLEquals(abc, "ab"));
    EXPECT_FALSE(XMLEquals(nullptr, "abc"));
    EXPECT_FALSE(XMLEquals(abc, nullptr));
}

}  // namespace
