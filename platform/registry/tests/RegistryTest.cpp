/*
 * Tests the registry reader through its public functions. Most tests write a text to the path
 * named by VORM_REGISTRY, look values up and compare the results or the exception; a few hand the
 * text straight to findIn. The fixture removes the file after each test, so no content carries
 * over. All tests share that one path, so runs with the same VORM_REGISTRY must not overlap.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/TestEnv.h"

namespace reg = vorm::registry;
using reg::ValueType;

namespace {

// A raw string, so backslashes stand here just as in the file. The last two sections name one key
// with different roots and case, which the merge checks rely on. A new value must also be added to
// the list of names in ValuesReadBack.
const char* const kSample = R"(Windows Registry Editor Version 5.00

; comment line
[HKEY_LOCAL_MACHINE\SOFTWARE\D-PDU API]
@="default text"
"Root File"="C:\\Program Files\\pdu\\root.xml"
"Quote"="say \"hi\""
"Umlaut"="grün"
"Count"=dword:0000002a
"Max"=dword:FFFFFFFF
"Key"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\
  14,15,16,17,\
  ff
"Empty"=hex:
"Path"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00
"List"=hex(7):61,00,00,00,62,00,fc,00,00,00,00,00
"Big"=hex(b):08,07,06,05,04,03,02,01

[HKLM\Software\Other]
"A"="1"

[hkey_local_machine\software\other]
"B"="2"
"a"="replaced"
)";

// UTF-8 (up to three-byte sequences) to UTF-16LE with a byte-order mark.
std::string utf16le(const std::string& utf8) {
    // The mark U+FEFF with its low byte first, which decode looks for.
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The lead byte gives the length. For "ü", C3 BC, the two-byte branch gives (0x03 << 6) |
        // 0x3C = 0xFC, written as FC 00. A four-byte character would not fit the single code unit
        // written below.
        if (c >= 0xE0) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            n = 2;
        }
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
        i += n;
    }
    return out;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Derives from TestWithParam so that RegistryEncodingTest can inherit it and take an encoding; the
// plain TEST_F tests use no parameter.
class RegistryTest : public ::testing::TestWithParam<const char*> {
protected:
    // Removing a file that is already gone is no error, so tests that leave none behind pass here
    // too.
    void TearDown() override { std::filesystem::remove(reg::registryFile()); }
    static void write(const std::string& bytes) { vormtest::writeFile(reg::registryFile(), bytes); }
};

TEST_F(RegistryTest, FileNamedByEnvironment) {
    // VORM_REGISTRY must be set before this runs, because a path is built straight from its value.
    EXPECT_EQ(reg::registryFile(), std::filesystem::path(std::getenv("VORM_REGISTRY")));
}

// The sample read back in every encoding the file may have.
class RegistryEncodingTest : public RegistryTest {};

TEST_P(RegistryEncodingTest, ValuesReadBack) {
    const std::string encoding = GetParam();
    if (encoding == "utf8")
        write(kSample);
    else if (encoding == "utf8-bom")
        write("\xEF\xBB\xBF" + std::string(kSample));
    else
        write(utf16le(withCrLf(kSample)));

    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API";
    EXPECT_EQ(reg::getString(key, ""), "default text");
    EXPECT_EQ(reg::getString(key, "Root File"), "C:\\Program Files\\pdu\\root.xml");
    // The short root, other letter case and a trailing backslash still name the same key.
    EXPECT_EQ(reg::getString("hklm\\software\\d-pdu api\\", "root file"), "C:\\Program Files\\pdu\\root.xml");
    EXPECT_EQ(reg::getString(key, "Quote"), "say \"hi\"");
    EXPECT_EQ(reg::getString(key, "Umlaut"), "grün");
    EXPECT_EQ(reg::getDword(key, "Count"), 42u);
    EXPECT_EQ(reg::getDword(key, "Max"), 0xFFFFFFFFu);

    std::vector<uint8_t> expectedKey;
    // Bytes 00 to 17 and a final FF, 25 in all, spread over three lines in the sample: this covers
    // the joining of lines that end in a backslash.
    for (int i = 0; i <= 0x17; ++i) expectedKey.push_back(static_cast<uint8_t>(i));
    expectedKey.push_back(0xFF);
    EXPECT_EQ(reg::getBinary(key, "Key"), expectedKey);
    // A value without bytes exists; getBinary would throw NotFound if it were taken for a missing
    // one.
    EXPECT_TRUE(reg::getBinary(key, "Empty").empty());

    const reg::Value path = reg::get(key, "Path");
    EXPECT_EQ(path.type, ValueType::ExpandString);
    EXPECT_EQ(path.text, "%TEMP%\\x");
    // Eight characters and the terminator make nine code units, so 18 bytes. The text drops the
    // terminator, the raw bytes keep it.
    EXPECT_EQ(path.bytes.size(), 18u);
    EXPECT_EQ(reg::getString(key, "Path"), "%TEMP%\\x");

    // In the sample 61,00 is "a" and 62,00,fc,00 is "bü"; a zero unit ends each string and one
    // more ends the list.
    EXPECT_EQ(reg::getMultiString(key, "List"), (std::vector<std::string>{"a", "bü"}));
    const reg::Value big = reg::get(key, "Big");
    EXPECT_EQ(big.type, ValueType::Qword);
    // The sample lists the bytes 08 to 01, lowest first, so the last one, 01, becomes the highest.
    EXPECT_EQ(big.number, 0x0102030405060708u);

    EXPECT_EQ(reg::valueNames(key), (std::vector<std::string>{"", "Root File", "Quote", "Umlaut", "Count", "Max", "Key",
                                                              "Empty", "Path", "List", "Big"}));
    // Sections of one key merge; a repeated value name replaces the value in place.
    EXPECT_EQ(reg::valueNames("HKLM\\SOFTWARE\\OTHER"), (std::vector<std::string>{"A", "B"}));
    // The later "a" overwrites the value of "A", yet the name list keeps the first spelling and
    // position.
    EXPECT_EQ(reg::getString("HKLM\\SOFTWARE\\OTHER", "A"), "replaced");
}

// A name other than the first two falls into the UTF-16 branch of the test, so a new encoding
// needs its own branch there.
INSTANTIATE_TEST_SUITE_P(Encodings, RegistryEncodingTest, ::testing::Values("utf8", "utf8-bom", "utf16le"));

// Checks that the ways to ask agree on a missing value: find gives nullopt, while get and the
// typed getters throw. Each text in mentions must occur in the message as the caller spelled it.
void expectNotFound(const std::string& key, const std::string& name, const std::vector<std::string>& mentions) {
    EXPECT_EQ(reg::find(key, name), std::nullopt);
    try {
        reg::get(key, name);
        ADD_FAILURE() << "no exception for " << key << " " << name;
    } catch (const reg::NotFound& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("not found"), std::string::npos) << text;
        for (const auto& m : mentions) EXPECT_NE(text.find(m), std::string::npos) << text << " lacks " << m;
    }
    EXPECT_THROW(reg::getString(key, name), reg::NotFound);
    EXPECT_THROW(reg::getDword(key, name), reg::NotFound);
}

TEST_F(RegistryTest, MissingFileKeyAndValueAreNotFound) {
    // Starts without a file, so the message must also name the path that was tried.
    std::filesystem::remove(reg::registryFile());
    expectNotFound("HKLM\\SOFTWARE\\X", "Name", {"HKLM\\SOFTWARE\\X", "\"Name\"", reg::registryFile().string()});
    EXPECT_TRUE(reg::valueNames("HKLM\\SOFTWARE\\X").empty());

    write(kSample);
    expectNotFound("HKLM\\SOFTWARE\\Missing", "Name", {"HKLM\\SOFTWARE\\Missing", "\"Name\""});
    expectNotFound("HKLM\\SOFTWARE\\D-PDU API", "Nope", {"HKLM\\SOFTWARE\\D-PDU API", "\"Nope\""});
    // The key exists but has no "@" line, so its default value is missing and is reported by its
    // label.
    expectNotFound("HKLM\\SOFTWARE\\Other", "", {"(Default)"});
    // A sub-key is not its parent, nor the other way round.
    expectNotFound("HKLM\\SOFTWARE", "A", {"HKLM\\SOFTWARE"});
}

TEST_F(RegistryTest, WrongTypeIsReported) {
    write(kSample);
    const std::string key = "HKLM\\SOFTWARE\\D-PDU API";
    EXPECT_THROW(reg::getDword(key, "Quote"), reg::WrongType);
    EXPECT_THROW(reg::getString(key, "Count"), reg::WrongType);
    EXPECT_THROW(reg::getMultiString(key, "Key"), reg::WrongType);
    // "List" was written as hex and carries raw bytes, but its type is MultiString, and the getter
    // goes by the type alone.
    EXPECT_THROW(reg::getBinary(key, "List"), reg::WrongType);
}

TEST_F(RegistryTest, FileIsReadAnewOnEachCall) {
    write("Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=\"1\"\n");
    EXPECT_EQ(reg::getString("HKLM\\K", "V"), "1");
    // Only the value differs from the first text, so a result kept from the earlier call would
    // show up as "1".
    write("Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=\"2\"\n");
    EXPECT_EQ(reg::getString("HKLM\\K", "V"), "2");
}

struct BadCase {
    const char* text;
    // The text the message must contain; lines count from 1.
    const char* line;
};

TEST_F(RegistryTest, MalformedFilesNameTheLine) {
    const BadCase cases[] = {
        {"", "line 1"},
        {"REGEDIT4\n[HKLM\\K]\n", "line 1"},
        {"Windows Registry Editor Version 5.00\n\"V\"=\"x\"\n", "line 2"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K\n", "line 2"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=\"C:\\dir\"\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=\"open\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=dword:123456789\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=dword:xyz\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\n\"V\"=hex:01,2g\n", "line 4"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=hex:01,\\", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=hex(b):01,02\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=sz:x\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\" \"x\"\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[-HKLM\\K]\n", "line 2"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=-\n", "line 3"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"V\"=\"x\" trailing\n", "line 3"},
    };
    for (const auto& c : cases) {
        write(c.text);
        try {
            // find reports a missing key or value as nullopt, so an exception here can only come
            // from reading or parsing the file.
            reg::find("HKLM\\K", "V");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const reg::BadFile& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
            EXPECT_NE(text.find(reg::registryFile().string()), std::string::npos) << text;
        }
    }
}

TEST_F(RegistryTest, ParsesTextDirectly) {
    // The name is given in lower case on purpose: look-ups in text ignore case just as those in
    // the file do.
    const auto v = reg::findIn(kSample, "HKLM\\SOFTWARE\\D-PDU API", "count");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->number, 42u);
    EXPECT_EQ(reg::findIn(kSample, "HKLM\\SOFTWARE\\D-PDU API", "none"), std::nullopt);
    EXPECT_THROW(reg::findIn("garbage", "HKLM\\K", "V"), reg::BadFile);
}

TEST_F(RegistryTest, EmptyHexStringIsToldFromQuotedEmptyText) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKLM\\K]\n"
        "\"quoted\"=\"\"\n\"hexEmpty\"=hex(1):\n\"hexNul\"=hex(1):00,00\n";
    // The three values share type and empty text; only hexForm and the byte count tell them apart.
    // For "hexNul" the two bytes are the terminator, kept in bytes but not in text.
    const struct {
        const char* name;
        bool hexForm;
        size_t bytes;
    } cases[] = {{"quoted", false, 0}, {"hexEmpty", true, 0}, {"hexNul", true, 2}};
    for (const auto& c : cases) {
        const auto v = reg::findIn(text, "HKLM\\K", c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->type, reg::ValueType::String) << c.name;
        EXPECT_EQ(v->text, "") << c.name;
        EXPECT_EQ(v->hexForm, c.hexForm) << c.name;
        EXPECT_EQ(v->bytes.size(), c.bytes) << c.name;
    }
}

TEST_F(RegistryTest, UnreadableFileIsBadFile) {
    const std::filesystem::path file = reg::registryFile();
    // The open succeeds on a folder and the read fails, so this reaches the error branch inside
    // the read loop. The result must be BadFile, not the nullopt of a missing file.
    std::filesystem::create_directories(file);  // a folder where the file should be
    EXPECT_THROW(reg::find("HKLM\\K", "V"), reg::BadFile);
    // Deletes the empty folder too, so that the next test can write a file at this path.
    std::filesystem::remove(file);
}

}  // namespace
