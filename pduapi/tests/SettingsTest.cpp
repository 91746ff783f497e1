/*
 * Checks three layers of the ini handling: the number parsers, readSettings on a real file, and
 * IniFile's lookup, insertion and saving. The fixture puts zorvPDU.ini into a temporary folder and
 * hands readSettings the path of a library beside it; that library file is never created, as its
 * path alone locates the ini. Reading has a side effect: the two path keys may be written back, so
 * the tests compare the file's text as well as the returned Settings. That text has to be fetched
 * after the read, since the file changes during it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "pduapi/IniFile.h"
#include "pduapi/Settings.h"
#include "testsupport/TestEnv.h"

using namespace zorvpdu;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Replaces the whole ini before reading, so a table case never sees what the write-back of the
    // case before it left in the file.
    Settings read(const std::string& ini) {
        vormtest::writeFile(temp_ / "zorvPDU.ini", ini);
        return readSettings(library());
    }
    std::string library() const { return (temp_ / "libzorvEmbPDU.so").string(); }
    std::string ini() const { return vormtest::readFile(temp_ / "zorvPDU.ini"); }
    vormtest::TempDir temp_;
};

}  // namespace

// Empty text gives 0 instead of an error, so the parsers' result alone cannot tell a missing
// number from a zero.
TEST(SettingsNumbers, ParsedDigitByDigit) {
    EXPECT_EQ(parseDecimal(""), 0u);
    EXPECT_EQ(parseDecimal("82"), 82u);
    EXPECT_EQ(parseDecimal("01"), 1u);
    EXPECT_EQ(parseHex(""), 0u);
    EXPECT_EQ(parseHex("83"), 0x83u);
    EXPECT_EQ(parseHex("0x80"), 0x80u);  // the x adds nothing
    EXPECT_EQ(parseHex("fF"), 0xFFu);
}

TEST_F(SettingsTest, NoIniGivesTheDefaultsAndAFileWithTheTwoPaths) {
    const Settings s = readSettings(library());
    const std::string folder = temp_.path().string();
    EXPECT_EQ(s.mode, Mode::LocalServer);
    EXPECT_EQ(s.port, 82);
    EXPECT_EQ(s.logFlags, 1u);
    EXPECT_FALSE(s.activePrint);
    EXPECT_EQ(s.logPath, folder + "/log.txt");
    EXPECT_EQ(s.targetPath, folder + "/libBRENMAR-VCI.so");
    // The write-back adds the two paths and nothing else: the defaults for mode, port and flags
    // stay out of the file.
    EXPECT_EQ(ini(),
              "[Config]\nLogPath=" + folder + "/log.txt\n[D-PDU_API]\nTarget_Dll=" + folder + "/libBRENMAR-VCI.so\n");
}

TEST_F(SettingsTest, KeysAsTheProfileReadsThem) {
    struct Case {
        const char* config;
        // 1 selects Forwarding and 2 Mirror; 0, an unknown number such as 5 and text that is no
        // number all end as LocalServer.
        Mode mode;
        // Read as hex with or without the 0x: "83" gives 0x83, which is 131. Without the key the
        // flags are 1.
        uint32_t logFlags;
        // Compared as a number with 1, not by its first character: "01" turns it on, "11" does
        // not.
        bool activePrint;
        uint16_t port;
        // Keeps the text of a port that was turned down, while port itself falls back to 82. 70000
        // has to be refused before it is narrowed, as 16 bits would make it 4464 (70000 - 65536).
        const char* refusedPort;
    } cases[] = {
        {"Mode=1", Mode::Forwarding, 1, false, 82, ""},
        {"mode = 2", Mode::Mirror, 1, false, 82, ""},
        {"Mode=0", Mode::LocalServer, 1, false, 82, ""},
        {"Mode=5", Mode::LocalServer, 1, false, 82, ""},
        {"Mode=x", Mode::LocalServer, 1, false, 82, ""},
        {"LogFlags=83", Mode::LocalServer, 0x83, false, 82, ""},
        {"LogFlags=0x86", Mode::LocalServer, 0x86, false, 82, ""},
        {"ActivePrint=1", Mode::LocalServer, 1, true, 82, ""},
        {"ActivePrint=01", Mode::LocalServer, 1, true, 82, ""},
        {"ActivePrint=11", Mode::LocalServer, 1, false, 82, ""},
        {"Port=1082", Mode::LocalServer, 1, false, 1082, ""},
        {"PORT=\"65535\"", Mode::LocalServer, 1, false, 65535, ""},
        {"Port=70000", Mode::LocalServer, 1, false, 82, "70000"},
        {"Port=0", Mode::LocalServer, 1, false, 82, "0"},
        {"Port=x", Mode::LocalServer, 1, false, 82, "x"},
        {"Port=-1", Mode::LocalServer, 1, false, 82, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // The section is in capitals here and mixed case in other tests, so its lookup has to
        // ignore case as the key lookup does.
        const Settings s = read(std::string("[CONFIG]\n") + c.config + "\n");
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.logFlags, c.logFlags);
        EXPECT_EQ(s.activePrint, c.activePrint);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.refusedPort, c.refusedPort);
    }
}

TEST_F(SettingsTest, WriteBackKeepsOtherKeysAndComments) {
    const std::string original =
        "; installed by hand\r\n"
        "[config]\r\n"
        "mode=1\r\n"
        "\r\n"
        "[Other]\r\n"
        "Key = value ; kept\r\n"
        "[D-PDU_API]\r\n"
        "target_dll = \"SimPDU.dll\"\r\n";
    const Settings s = read(original);
    EXPECT_EQ(s.mode, Mode::Forwarding);
    EXPECT_EQ(s.targetPath, "SimPDU.dll");
    const std::string folder = temp_.path().string();
    // The missing LogPath goes directly after the section's last key, ahead of the blank line, and
    // takes over the file's CRLF endings. The existing target line is rewritten in place: the key
    // keeps its spelling, but the quotes and the blanks around the equals sign go.
    EXPECT_EQ(ini(),
              "; installed by hand\r\n"
              "[config]\r\n"
              "mode=1\r\n"
              "LogPath=" +
                  folder +
                  "/log.txt\r\n"
                  "\r\n"
                  "[Other]\r\n"
                  "Key = value ; kept\r\n"
                  "[D-PDU_API]\r\n"
                  "target_dll=SimPDU.dll\r\n");
    // Read again: nothing changes, nothing left beside it.
    read(ini());
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
}

// A byte-order mark before the first section, and path values longer than the original's
// 260-character buffers: read as written, and never a second section or a cut value written back.
TEST_F(SettingsTest, ByteOrderMarkAndLongPathsAreReadWholeAndWrittenBackUnchanged) {
    // The three bytes have to be skipped when the first header is matched yet kept in the written
    // text; otherwise [Config] would not be found and its keys would be lost.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string longLog = "/" + std::string(300, 'a') + "/log.txt";
    const std::string longTarget = "/" + std::string(5000, 'b') + "/libT.so";
    const std::string folder = temp_.path().string();
    const std::string paths = "LogPath=" + folder + "/log.txt\n[D-PDU_API]\nTarget_Dll=" + folder + "/x.so\n";
    struct Case {
        std::string ini;
        Mode mode;
        std::string logPath;
        // Empty means the file must stay byte for byte as it was, which holds when both paths are
        // present and unquoted. A quoted path is written back without its quotes, as in the last
        // case.
        std::string written;  // the file afterwards
    } cases[] = {
        {bom + "[Config]\nMode=1\nPort=1082\n" + paths, Mode::Forwarding, folder + "/log.txt", ""},
        {bom + "[Config]\r\nMode=2\r\n", Mode::Mirror, folder + "/log.txt",
         bom + "[Config]\r\nMode=2\r\nLogPath=" + folder + "/log.txt\r\n[D-PDU_API]\r\nTarget_Dll=" + folder +
             "/libBRENMAR-VCI.so\r\n"},
        {"[Config]\nLogPath=" + longLog + "\nMode=123456789012\n[D-PDU_API]\nTarget_Dll=" + longTarget + "\n",
         Mode::LocalServer, longLog, ""},
        {bom + "[Config]\nLogPath=\"" + longLog + "\"\n", Mode::LocalServer, longLog,
         bom + "[Config]\nLogPath=" + longLog + "\n[D-PDU_API]\nTarget_Dll=" + folder + "/libBRENMAR-VCI.so\n"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters, since the inis with long paths would otherwise flood a failure
        // message.
        SCOPED_TRACE(c.ini.substr(0, 40));
        const Settings s = read(c.ini);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.logPath, c.logPath);
        EXPECT_EQ(ini(), c.written.empty() ? c.ini : c.written);
        if (c.ini.find("Target_Dll=" + longTarget) != std::string::npos) {
            EXPECT_EQ(s.targetPath, longTarget);
        }
        if (c.ini.find("Port=1082") != std::string::npos) {
            EXPECT_EQ(s.port, 1082);
        }
    }
}

TEST_F(SettingsTest, AFolderThatCannotBeWrittenStillReads) {
    vormtest::writeFile(temp_ / "zorvPDU.ini", "[Config]\nMode=1\n");
    // Mode 0555 bars creating or renaming files in the folder, so the missing paths cannot be
    // saved, but the read must still succeed. Write permission is restored before the checks
    // because deleting the folder's contents needs it.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0555), 0);
    const Settings s = readSettings(library());
    ::chmod(temp_.path().c_str(), 0755);
    EXPECT_EQ(s.mode, Mode::Forwarding);
    EXPECT_EQ(s.port, 82);
    if (::geteuid() != 0) {
        EXPECT_EQ(ini(), "[Config]\nMode=1\n");  // root writes anyway
    }
}

TEST(IniFile, SetAddsSectionsAndKeysWhereTheyBelong) {
    vormtest::TempDir temp;
    // Loading a file that does not exist gives an empty ini to build on, not an error.
    IniFile ini = IniFile::load((temp / "missing.ini").string());
    ini.set("A", "x", "1");
    ini.set("B", "y", "2");
    // Section "a" matches [A], so Z lands at the end of that section and not at the end of the
    // text. The next call finds x under the name X and replaces its value, keeping the first
    // spelling.
    ini.set("a", "Z", "3");
    ini.set("A", "X", "4");
    EXPECT_EQ(ini.text(), "[A]\nx=4\nZ=3\n[B]\ny=2\n");
    EXPECT_EQ(ini.get("a", "z", "d", 10), "3");
    // The fallback is trimmed like a value: " d " comes back as "d".
    EXPECT_EQ(ini.get("B", "none", " d ", 10), "d");
    // The literal is split because a hex escape takes in all hex digits that follow, and the c
    // would become part of \xA4.
    ini.set("B", "name",
            "ab\xC3\xA4"
            "c");  // "abäc"
    // The size counts a terminator, so 4 leaves room for three bytes: a, b and 0xC3. That last one
    // is half of a two-byte character and is dropped; size 5 has room for both halves.
    EXPECT_EQ(ini.get("B", "name", "", 4), "ab") << "a cut never ends inside a character";
    EXPECT_EQ(ini.get("B", "name", "", 5), "ab\xC3\xA4");
    EXPECT_TRUE(ini.save((temp / "new.ini").string()));
    EXPECT_EQ(vormtest::readFile(temp / "new.ini"), ini.text());
    EXPECT_FALSE(ini.save((temp / "no/such/folder.ini").string()));
}
