// The shared helpers: registry strings, installer queries, JSON arrays of names, error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "KydExtension/WindowsHelpers.h"
#include "testsupport/TestEnv.h"

namespace {

// Calls the helpers directly, without starting the extension program. The tests that read the
// registry first write the text below to the path in VORM_REGISTRY, and the installer queries find
// their products in the same text, under numbered keys. The tests of JSON arrays, error texts and
// character removal need no registry. Failures arrive as exceptions, whose text is compared.
const std::string Registry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\KYD]\n"
    "\"QORFilePath\"=\"/srv/repro\"\n"
    "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
    "\"Number\"=dword:00000041\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"Binary\"=hex:41,42,00,43\n"
    "\"Long\"=\"" +
    std::string(600, 'x') +
    "\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\StartFenk.exe]\n"
    "@=\"/opt/x/start\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products\\0]\n"
    "\"InstalledProductName\"=\"Other\"\n\"VersionString\"=\"1.0\"\n\"InstallDate\"=\"20240101\"\n"
    "\"ProductCode\"=\"{AAAA}\"\n\"UpgradeCode\"=\"{UUUU}\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products\\1]\n"
    "\"InstalledProductName\"=\"NURV Runtime\"\n\"VersionString\"=\"3.2.1\"\n\"InstallDate\"=\"20240102\"\n"
    "\"ProductCode\"=\"{BBBB}\"\n\"UpgradeCode\"=\"{RUNTIME-UPGRADE}\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products\\2]\n"
    "\"InstalledProductName\"=\"Nameless version\"\n\"ProductCode\"=\"{CCCC}\"\n";

// Writes the whole text anew, so a test does not depend on what an earlier one left there.
void writeRegistry() { vormtest::writeFile(std::getenv("VORM_REGISTRY"), Registry); }

TEST(WindowsHelpers, ReadRegistryStringReadsAnyTypeUpToItsFirstNul) {
    writeRegistry();
    // The types are read as plain bytes up to the first NUL. The dword 0x41 is stored low byte
    // first, 41 00 00 00, and so reads "A"; the bytes 41 42 00 43 read "AB". The text of 600
    // characters is refused instead of being cut short. Keys and names match in any letter case,
    // and an empty name reads the key's default value.
    const struct {
        const char* subKey;
        const char* name;
        std::string expected;  // or the failure text
    } cases[] = {
        {"SOFTWARE\\Harlund\\KYD", "QORFilePath", "/srv/repro"},
        {"software\\harlund\\kyd", "qorfilepath", "/srv/repro"},
        {"SOFTWARE\\Harlund\\KYD", "Expand", "%TEMP%"},
        {"SOFTWARE\\Harlund\\KYD", "Number", "A"},
        {"SOFTWARE\\Harlund\\KYD", "Multi", "a"},
        {"SOFTWARE\\Harlund\\KYD", "Binary", "AB"},
        {"SOFTWARE\\Harlund\\KYD", "Long", "More data is available."},
        {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\StartFenk.exe", "", "/opt/x/start"},
        {"SOFTWARE\\Harlund\\KYD", "Missing", "The system cannot find the file specified."},
        {"SOFTWARE\\Nowhere", "QORFilePath", "The system cannot find the file specified."},
    };
    for (const auto& c : cases) {
        // Takes either the value or the exception's text, so one comparison serves both kinds of
        // row.
        std::string got;
        try {
            got = kyd::ReadRegistryString("HKEY_LOCAL_MACHINE", c.subKey, c.name);
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.subKey << " " << c.name;
    }
}

TEST(WindowsHelpers, InstallerQueriesAnswerNotInstalledWhenUnknown) {
    writeRegistry();
    // The code is stored in capitals and still found.
    EXPECT_EQ(kyd::GetRelatedProductCode("{runtime-upgrade}"), "{BBBB}");
    EXPECT_EQ(kyd::GetRelatedProductCode("{NONE}"), "Not installed");
    using Info = std::map<std::string, std::string>;
    EXPECT_EQ(kyd::GetProductNameAndVersion("{BBBB}"), (Info{{"name", "NURV Runtime"}, {"version", "3.2.1"}}));
    // This product has no "VersionString", and only that part is replaced; the name is still
    // given.
    EXPECT_EQ(kyd::GetProductNameAndVersion("{CCCC}"),
              (Info{{"name", "Nameless version"}, {"version", "Not installed"}}));
    // "Not installed", the answer for an unknown upgrade code, can be passed straight on as a
    // product code.
    EXPECT_EQ(kyd::GetProductNameAndVersion("Not installed"),
              (Info{{"name", "Not installed"}, {"version", "Not installed"}}));
}

TEST(WindowsHelpers, JsonArrayOfStringsEscapesAndRefuses) {
    // The array is made of the names; the contents of the second list do not appear in it.
    EXPECT_EQ(kyd::JsonArrayOfStrings({"a", "b"}, {"x", "y"}), "[\"a\",\"b\"]");
    EXPECT_EQ(kyd::JsonArrayOfStrings({"a\"b\\c"}, {"x"}), "[\"a\\\"b\\\\c\"]");
    // Refused are an empty list of names, an empty table, and a table shorter than the names, here
    // one entry for two.
    const struct {
        std::list<std::string> names;
        std::vector<std::string> table;
    } refused[] = {{{}, {"x"}}, {{"a"}, {}}, {{"a", "b"}, {"x"}}};
    for (const auto& c : refused) {
        EXPECT_EQ(vormtest::failureOf([&] { kyd::JsonArrayOfStrings(c.names, c.table); }),
                  "Failed due to Internal error");
    }
}

TEST(WindowsHelpers, SystemErrorTextsAndCharacterRemoval) {
    EXPECT_EQ(kyd::GetSystemErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(kyd::GetSystemErrorText(5), "Access is denied.");
    EXPECT_EQ(kyd::GetSystemErrorText(31), "A device attached to the system is not functioning.");
    // An unknown code gives an empty text and not an exception.
    EXPECT_EQ(kyd::GetSystemErrorText(99999), "");
    // Each occurrence goes, also the one at the end, and the line feed stays.
    EXPECT_EQ(kyd::RemoveCharacter("a\r\nb\r", '\r'), "a\nb");
}

}  // namespace
