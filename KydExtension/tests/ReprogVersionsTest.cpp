// End to end: "GetNewestReprogVersion" and its twin over a registry-named folder of data files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

std::string qor(const std::string& body) { return "<?xml version=\"1.0\"?>\n<Qor>" + body + "</Qor>\n"; }

// For "100", "from-10" and "data-10" this gives a KamselPrePN of value 100 around a KamselDataPN
// of value from-10 with a Data element named data-10. An empty data leaves the Data element out.
// Nothing is escaped, so a caller can pass an entity reference such as &x; through.
std::string entry(const std::string& current, const std::string& successor, const std::string& data = "") {
    return "<KamselPrePN value=\"" + current + "\"><KamselDataPN value=\"" + successor + "\">" +
           (data.empty() ? "" : "<Data name=\"" + data + "\"/>") + "</KamselDataPN></KamselPrePN>";
}

// The extension starts with the path of a registry file that does not exist until setFolder writes
// it, so a test can also ask before there is any registry.
struct Reprog : ::testing::Test {
    TempDir tmp;
    fs::path folder = tmp / "repro";
    std::string registry = (tmp / "registry.reg").string();
    ExtensionHarness kyd{KYD_EXTENSION,
                         kydOptions({}, {"VORM_REGISTRY=" + registry, "SYSTEMDRIVE=" + (tmp / "drive").string()})};
    long long id = 0;

    // Replaces the whole registry file with a single value. The line is in the registry file's own
    // syntax, so a backslash in a path must come doubled.
    void setFolder(const std::string& valueLine) {
        writeFile(registry, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\KYD]\n" +
                                valueLine + "\n");
    }
    void useFolder() { setFolder("\"QORFilePath\"=\"" + folder.string() + "\""); }
    COtxValue ask2(const std::string& request, const std::string& topology, const std::string& current) {
        return ask(kyd, request, ++id,
                   mapOf({{"TopologyID", COtxString(topology)}, {"CurrentVersion", COtxString(current)}}));
    }
    // "Success:<code>" or "Fail:<text>".
    std::string version(const std::string& topology, const std::string& current,
                        const std::string& request = "GetNewestReprogVersion") {
        const COtxValue answer = ask2(request, topology, current);
        const COtxValue value = member(answer, "value");
        // A failure carries its text directly as the value, a success carries a map with the
        // result under "code", and the type tells them apart. Both requests use that same key.
        return typeOf(answer) + ":" +
               (value.Type() == OTX::StringType ? value.String() : member(value, "code").String());
    }
};

TEST_F(Reprog, FilesInByteOrderFirstMatchInDocumentOrder) {
    useFolder();
    writeFile(folder / "REPR_T1_2.xml", qor(entry("100", "from-2")));
    // In byte order REPR_T1_10.xml comes before REPR_T1_2.xml, as '1' is below '2', so from-10
    // wins over from-2. Inside the file the first element for 100 has no data child and is passed
    // over; the next one answers, and "later" is not reached.
    writeFile(folder / "REPR_T1_10.xml", qor(entry("ABC", "") + "<KamselPrePN value=\"100\"/>" +
                                             entry("100", "from-10", "data-10") + entry("100", "later")));
    writeFile(folder / "repr_T1_1.xml", qor(entry("100", "lower case")));
    // Byte order would put this name before REPR_T1_10.xml, '.' being below '0', so "upper XML"
    // would be the answer if the ending were matched without regard to case.
    writeFile(folder / "REPR_T1_1.XML", qor(entry("100", "upper XML")));
    // Nothing between the last underscore and the ending is still a match.
    writeFile(folder / "REPR_T1_.xml", qor(entry("200", "empty star")));
    EXPECT_EQ(version("T1", "100"), "Success:from-10");
    EXPECT_EQ(version("T1", "100", "GetNewestReprogVersionDataName"), "Success:data-10");
    EXPECT_EQ(version("T1", "200"), "Success:empty star");
    EXPECT_EQ(version("T1", "300"), "Fail:No new version found");
    EXPECT_EQ(version("T1", "300", "GetNewestReprogVersionDataName"), "Fail:No data Name found");
    // Versions are compared exactly: neither another case nor a trailing blank finds ABC.
    EXPECT_EQ(version("T1", "abc"), "Fail:No new version found");
    EXPECT_EQ(version("T1", "ABC "), "Fail:No new version found");
    EXPECT_EQ(version("T9", "100"), "Fail:No QOR file found");
    // Pattern characters and variables in the id match only literally; separators and NUL find nothing.
    for (const std::string& id : {std::string("T*"), std::string("T?"), std::string("T[1]"), std::string("$HOME"),
                                  std::string("~"), std::string("../repro/REPR_T1"), std::string("T1/x"),
                                  std::string("T1\\x"), std::string("T1\0x", 4), std::string("T1\0", 3)})
        EXPECT_EQ(version(id, "100"), "Fail:No QOR file found") << id;
    // Once a file really has the star in its name, the same id that found nothing above finds it.
    writeFile(folder / "REPR_T*_1.xml", qor(entry("100", "star id")));
    EXPECT_EQ(version("T*", "100"), "Success:star id");
}

TEST_F(Reprog, CorruptFilesBeforeTheMatchFail) {
    useFolder();
    writeFile(folder / "REPR_T1_A.xml", qor(entry("100", "A")));
    writeFile(folder / "REPR_T1_B.xml", "<Qor><KamselPrePN value=\"1\">");
    EXPECT_EQ(version("T1", "100"), "Success:A");  // B sorts after the match: never read
    // A has no entry for 1, so the search goes on to B and fails there, although B's text does
    // hold a 1 before it breaks off.
    EXPECT_EQ(version("T1", "1"), "Fail:Corrupted QOR file");
    // A data element without its value attribute makes the file corrupt, unlike an element with no
    // data child, which is passed over. The good entry in the second file does not rescue the
    // request.
    writeFile(folder / "REPR_T2_A.xml", qor("<KamselPrePN value=\"7\"><KamselDataPN/></KamselPrePN>"));
    writeFile(folder / "REPR_T2_B.xml", qor(entry("7", "B")));
    EXPECT_EQ(version("T2", "7"), "Fail:Corrupted QOR file");
    // The version alone can be answered without a Data element. The twin needs it and calls the
    // file corrupt, where an unmatched version would give "No data Name found".
    writeFile(folder / "REPR_T3_A.xml", qor(entry("7", "no data")));
    EXPECT_EQ(version("T3", "7"), "Success:no data");
    EXPECT_EQ(version("T3", "7", "GetNewestReprogVersionDataName"), "Fail:Corrupted QOR file");
    // Hostile documents fail fast and read nothing outside.
    writeFile(tmp / "secret", "s3cret");
    // If the entity were filled in from the file, this entry's version would read s3cret and the
    // request below would answer "leak".
    writeFile(folder / "REPR_X1_a.xml", "<?xml version=\"1.0\"?><!DOCTYPE Qor [<!ENTITY x SYSTEM \"file://" +
                                            (tmp / "secret").string() + "\">]><Qor>" + entry("&x;", "leak") + "</Qor>");
    EXPECT_EQ(version("X1", "s3cret"), "Fail:Corrupted QOR file");
    // The entity a is ten letters and each one from b to j names the one before it ten times: b is
    // 100 letters, c is 1000, and j would be 10^10.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE Qor [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY " + std::string(1, char('a' + i)) + " \"" + [&] {
            std::string r;
            for (int k = 0; k < 10; ++k) r += "&" + std::string(1, char('a' + i - 1)) + ";";
            return r;
        }() + "\">";
    bomb += "]><Qor><KamselPrePN value=\"&j;\"/></Qor>";
    writeFile(folder / "REPR_X2_a.xml", bomb);
    EXPECT_EQ(version("X2", "1"), "Fail:Corrupted QOR file");
    std::string deep;
    // The text ends with Qor and all 5000 inner elements still open, so it is deeply nested and
    // not well formed either.
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    writeFile(folder / "REPR_X3_a.xml", "<Qor>" + deep);
    EXPECT_EQ(version("X3", "1"), "Fail:Corrupted QOR file");
}

TEST_F(Reprog, RegistryValueDecidesTheFolder) {
    const fs::path fallback = tmp / "drive" / "Program Files (x86)" / "Drovik" / "ReproFiles";
    writeFile(fallback / "REPR_T1_x.xml", qor(entry("1", "default folder")));
    // Both folders hold a file of the same name, so the answer tells which folder was read.
    writeFile(folder / "REPR_T1_x.xml", qor(entry("1", "registry folder")));
    EXPECT_EQ(version("T1", "1"), "Success:default folder");  // no registry file
    useFolder();
    EXPECT_EQ(version("T1", "1"), "Success:registry folder");
    setFolder("\"QORFilePath\"=\"" + folder.string() + "/\"");  // a trailing separator
    EXPECT_EQ(version("T1", "1"), "Success:registry folder");
    // The key is there but the value is not, which counts the same as no registry file.
    setFolder("\"Other\"=\"x\"");
    EXPECT_EQ(version("T1", "1"), "Success:default folder");
    setFolder("\"QORFilePath\"=\"\"");  // only the terminator: the empty folder
    EXPECT_EQ(version("T1", "1"), "Fail:Failed due to Internal error");
    // hex(1) is a plain string given as UTF-16 bytes; 00,00 is just its terminator, so this is the
    // empty folder again in another spelling.
    setFolder("\"QORFilePath\"=hex(1):00,00");
    EXPECT_EQ(version("T1", "1"), "Fail:Failed due to Internal error");
    setFolder("\"QORFilePath\"=hex(1):");  // no data at all: the default folder, "C:" read as %SYSTEMDRIVE%
    EXPECT_EQ(version("T1", "1"), "Success:default folder");
    // hex(2) is an expandable string; 2f,00 is "/" in UTF-16 and 00,00 ends it. The root folder is
    // turned down with the same answer as the empty one.
    setFolder("\"QORFilePath\"=hex(2):2f,00,00,00");
    EXPECT_EQ(version("T1", "1"), "Fail:Failed due to Internal error");
}

TEST_F(Reprog, EnvironmentReferencesInTheRegistryFolderAreExpanded) {
    // One file for each way of reading the value, so the answer shows whether a reference was
    // expanded or kept.
    writeFile(tmp / "drive" / "qor2" / "REPR_T1_x.xml", qor(entry("1", "expanded")));
    writeFile(tmp / "drive" / "%KYD_UNSET_VARIABLE%" / "REPR_T1_x.xml", qor(entry("1", "as written")));
    // Four backslashes in this source are two in the registry file and one in the value. Variable
    // names match in any case, and a trailing separator does no harm.
    const struct {
        const char* value;  // as the registry file writes it
        const char* answer;
    } cases[] = {
        {"%SYSTEMDRIVE%\\\\qor2", "Success:expanded"},
        {"%systemdrive%\\\\qor2\\\\", "Success:expanded"},
        {"%SYSTEMDRIVE%\\\\%KYD_UNSET_VARIABLE%", "Success:as written"},  // unset: stays as written
    };
    for (const auto& c : cases) {
        setFolder(std::string("\"QORFilePath\"=\"") + c.value + "\"");
        EXPECT_EQ(version("T1", "1"), c.answer) << c.value;
    }
    // The page's topology id is taken as written.
    writeFile(tmp / "drive" / "qor2" / "REPR_%SYSTEMDRIVE%_x.xml", qor(entry("1", "literal id")));
    // The folder's reference is expanded but the id's is not. If it were, the id would become the
    // drive's path and match no file name.
    setFolder("\"QORFilePath\"=\"%SYSTEMDRIVE%\\\\qor2\"");
    EXPECT_EQ(version("%SYSTEMDRIVE%", "1"), "Success:literal id");
}

}  // namespace
