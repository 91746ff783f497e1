// Start-up rules: window record, developer gate, start URL, logged command line, user agent,
// locale and the installed-product lookup.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NativeClient/browser/Browser.h"
#include "NativeClient/common/BuildSettings.h"
#include "NativeClient/common/DeveloperMode.h"
#include "NativeClient/common/StartupText.h"
#include "platform/installer/InstalledProduct.h"
#include "testsupport/TestEnv.h"

namespace {

// InitFromArgv takes the first entry as the program, so a path is put before the switches; an
// empty list gives a command line of the program alone. The vector is passed by value, so the
// insertion does not reach the caller's list.
CefRefPtr<CefCommandLine> commandLine(std::vector<const char*> parts) {
    parts.insert(parts.begin(), "/opt/vorm/VormNativeClient");
    auto cl = CefCommandLine::CreateCommandLine();
    cl->InitFromArgv(static_cast<int>(parts.size()), parts.data());
    return cl;
}

void writeRegistry(const std::string& body) {
    vormtest::writeFile(std::getenv("VORM_REGISTRY"), "Windows Registry Editor Version 5.00\n\n" + body);
}

// The gate tests hold only for a build whose DeveloperGateDigest belongs to this text.
const char* const TestSecret = "vorm-developer-test";  // digest of the default build setting

TEST(Startup, WindowRecordFromSwitches) {
    struct Case {
        std::vector<const char*> switches;
        uint32_t exStyle, style;
        int x, y, width, height;
        const char* name;
    };
    // Expected wherever a switch is absent or does not have exactly two parts.
    constexpr int D = CW_USEDEFAULT;
    // Has the WS_THICKFRAME bit set, which --disable-border clears: 0x16CF0000 becomes 0x16CB0000.
    constexpr uint32_t normal = 0x16CF0000;
    // A size or position counts only with exactly one comma; otherwise both numbers keep the
    // default. Each part is then read as a leading integer: " +12px" gives 12, and "a" or an empty
    // part gives 0. With --fullscreen the size and position switches have no effect, all four
    // numbers are 0 and the window has no name.
    const Case cases[] = {
        {{}, 0, normal, D, D, D, D, "VormNativeClient"},
        {{"--windowsize=800,600", "--windowpos=-100,50"}, 0, normal, -100, 50, 800, 600, "VormNativeClient"},
        {{"--windowsize=800"}, 0, normal, D, D, D, D, "VormNativeClient"},
        {{"--windowsize=800,600,1"}, 0, normal, D, D, D, D, "VormNativeClient"},
        {{"--windowsize=800,600,"}, 0, normal, D, D, D, D, "VormNativeClient"},
        {{"--windowsize=,600"}, 0, normal, D, D, 0, 600, "VormNativeClient"},
        {{"--windowsize=a,b"}, 0, normal, D, D, 0, 0, "VormNativeClient"},
        {{"--windowsize= +12px,-3"}, 0, normal, D, D, 12, -3, "VormNativeClient"},
        {{"--disable-border"}, 0, normal & ~WS_THICKFRAME, D, D, D, D, "VormNativeClient"},
        {{"--ontop"}, WS_EX_TOPMOST, normal, D, D, D, D, "VormNativeClient"},
        {{"--fullscreen", "--windowsize=800,600", "--windowpos=5,5"}, WS_EX_APPWINDOW, 0x11000000, 0, 0, 0, 0, ""},
        {{"--fullscreen", "--ontop"}, WS_EX_APPWINDOW | WS_EX_TOPMOST, 0x11000000, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const CefWindowInfo info = Browser::MakeWindowInfo(commandLine(c.switches));
        // Names the switches of the failing row, as the checks below show only numbers.
        SCOPED_TRACE(commandLine(c.switches)->GetCommandLineString());
        EXPECT_EQ(info.ex_style, c.exStyle);
        EXPECT_EQ(info.style, c.style);
        EXPECT_EQ(info.x, c.x);
        EXPECT_EQ(info.y, c.y);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.window_name, c.name);
    }
}

// OnBeforeCommandLineProcessing changes the command line it is given, so each half of the test
// reads its result from the object it passed in.
TEST(Startup, CacheSwitchAddedOnlyWhenAbsent) {
    CefRefPtr<Browser> browser(new Browser(""));
    auto plain = commandLine({});
    browser->OnBeforeCommandLineProcessing("", plain);
    EXPECT_EQ(plain->GetSwitchValue("disk-cache-dir"), "NUL:");
    auto own = commandLine({"--disk-cache-dir=/var/cache/x"});
    browser->OnBeforeCommandLineProcessing("", own);
    EXPECT_EQ(own->GetSwitchValue("disk-cache-dir"), "/var/cache/x");
    // The program and its one switch: no second disk-cache-dir was added beside the caller's.
    EXPECT_EQ(own->GetArgv().size(), 2u);
}

TEST(Startup, DeveloperGateComparesTheDigest) {
    const std::string digest = BuildSettings::DeveloperGateDigest();
    // With zero set, the data ends in a zero byte as a stored registry string does. That byte is
    // part of what is digested: the same text without it is refused below.
    auto bytes = [](const std::string& text, bool zero) {
        std::vector<uint8_t> data(text.begin(), text.end());
        if (zero) data.push_back(0);
        return data;
    };
    EXPECT_TRUE(DeveloperGateOpens(bytes(TestSecret, true), digest));
    // The digest is hexadecimal text, and its letters may be in either case.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(DeveloperGateOpens(bytes(TestSecret, true), upper));
    EXPECT_FALSE(DeveloperGateOpens(bytes(TestSecret, false), digest));
    EXPECT_FALSE(DeveloperGateOpens(bytes("vorm-developer-tesu", true), digest));
    // A value with the same byte sum is no longer enough.
    EXPECT_FALSE(DeveloperGateOpens(bytes("vorm-developer-ttes", true), digest));
    EXPECT_FALSE(DeveloperGateOpens({}, digest));
    // An unusable digest keeps the gate shut even for the right value: an empty one, one a
    // character short, and one of full length whose first character is no hex digit.
    EXPECT_FALSE(DeveloperGateOpens(bytes(TestSecret, true), ""));
    EXPECT_FALSE(DeveloperGateOpens(bytes(TestSecret, true), digest.substr(1)));
    EXPECT_FALSE(DeveloperGateOpens(bytes(TestSecret, true), "g" + digest.substr(1)));
    EXPECT_FALSE(DeveloperGateOpens(std::vector<uint8_t>(261, 'a'), digest));
}

TEST(Startup, DeveloperModeFromTheRegistryFile) {
    const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n";
    const std::string mismatch = "does not match the developer digest";
    struct Case {
        std::string body;
        bool developer;
        std::string why;  // a part of the reason given for normal mode
    };
    // The rows go from no key, to a key without the value, to values that fail or pass the digest.
    // A dword is not turned down for its type but fails as a mismatch, and binary data passes when
    // its bytes are right.
    const Case cases[] = {
        {"", false, "Registry key not found"},
        {key, false, "Registry value not found"},
        {key + "\"Settings\"=\"\"\n", false, mismatch},
        {key + "\"Settings\"=\"vorm-developer-test\"\n", true, ""},
        {key + "\"Settings\"=\"Vorm-developer-test\"\n", false, mismatch},
        // The same bytes given as binary data, with the terminating zero.
        {key + "\"Settings\"=hex:76,6f,72,6d,2d,64,65,76,65,6c,6f,70,65,72,2d,74,65,73,74,00\n", true, ""},
        {key + "\"Settings\"=dword:00000001\n", false, mismatch},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Other]\n\"Settings\"=\"vorm-developer-test\"\n", false,
         "Registry key not found"},
        {"not a registry file", false, "line 1: expected \"Windows Registry Editor Version 5.00\""},
    };
    for (const auto& c : cases) {
        if (c.body == "not a registry file")
            vormtest::writeFile(std::getenv("VORM_REGISTRY"), c.body);
        else
            writeRegistry(c.body);
        // A new string for each row, so a reason left from the row before cannot satisfy the
        // search. Rows that open the gate expect "", which is found in any text.
        std::string why;
        EXPECT_EQ(IsDeveloperMode(&why), c.developer) << c.body;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find("vorm-developer"), std::string::npos) << why;  // never the value
    }
    // A missing file has a reason of its own, unlike the empty file of the first row, which only
    // lacks the key.
    std::remove(std::getenv("VORM_REGISTRY"));
    std::string why;
    EXPECT_FALSE(IsDeveloperMode(&why));
    EXPECT_NE(why.find("Registry file not found"), std::string::npos) << why;
}

TEST(Startup, StartUrlFromRoleLettersAndDeveloperUrl) {
    const std::string production = BuildSettings::ProductionServerUrl();
    const std::string training = BuildSettings::TrainingServerUrl();
    // One customer letter is used in lower case and the other as the build setting gives it, so
    // the rows do not depend on one spelling.
    const std::string first(1, static_cast<char>(std::tolower(BuildSettings::FirstCustomerRoleLetter())));
    const std::string second(1, BuildSettings::SecondCustomerRoleLetter());
    struct Case {
        bool developer;
        std::string url, role, expected;
    };
    // "T" picks the training server and a customer letter adds the hint, independently of each
    // other. When both customer letters are given, the first customer's hint is used even if its
    // letter comes second. A developer URL is taken as it stands: the role adds nothing to it.
    const Case cases[] = {
        {false, "", "", production},
        {false, "http://dev/", "", production},  // "url" only counts in developer mode
        {false, "", "T", training},
        {false, "", "t", training},
        {false, "", first + "t", training + "?kc_idp_hint=oidc"},
        {false, "", second, production + "?kc_idp_hint=saml"},
        {false, "", second + first, production + "?kc_idp_hint=oidc"},
        {false, "", "XYZ", production},
        {true, "http://dev/x?y", "T" + first, "http://dev/x?y"},
        {true, "", "T", training},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeStartUrl(c.developer, c.url, c.role), c.expected) << c.url << " " << c.role;

    // GetStartUrl gathers the three inputs itself: the mode from the registry file, the role from
    // SetRole and the URL from the switch.
    writeRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n\"Settings\"=\"vorm-developer-test\"\n");
    SetRole("t");
    EXPECT_EQ(GetStartUrl(commandLine({"--url=http://dev/"})), "http://dev/");
    // An empty --url counts as none even in developer mode, so the role decides.
    EXPECT_EQ(GetStartUrl(commandLine({"--url="})), training);
    // The mode is read again at the next call: the same command line that gave the developer URL
    // now gives the training server.
    writeRegistry("");
    EXPECT_EQ(GetStartUrl(commandLine({"--url=http://dev/"})), training);
    // The role outlives the call that set it, so it is cleared for the tests that follow.
    SetRole("");
}

TEST(Startup, LoggedCommandLineHidesEveryPassword) {
    // The switch name matches in either case and needs two dashes. Its value may follow "=",
    // further "=" signs included, or be the next argument; a next argument that is itself a switch
    // is left alone. The mask has eight characters for values of 3, 6 and 8, so it does not show
    // their length.
    auto cl = commandLine({"--username=fritz", "--password=s3cr=t x", "--PASSWORD=two", "--password",
                           "--passwords=kept", "-password=notaswitch", "--password", "th ree", "after"});
    const std::string text = MaskedCommandLine(cl);
    EXPECT_EQ(text,
              "/opt/vorm/VormNativeClient --username=fritz --password=******** --PASSWORD=******** --password "
              "--passwords=kept -password=notaswitch --password ******** after");
    // Only the beginnings are searched for, so a value cut at its "=" or its space and masked in
    // part would be found too.
    for (const char* secret : {"s3cr", "two", "th"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST(Startup, UserAgentAndLocale) {
    EXPECT_EQ(UserAgent(""),
              "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/92.0.4515.159 "
              "Safari/537.36 VormNativeClient/");
    // Cuts off as many characters as the text without a version has; what is left must be the
    // version alone, at the very end.
    EXPECT_EQ(UserAgent("1.2.3").substr(UserAgent("").size()), "1.2.3");
    // The name is cut at the first "." or "@" before it is compared, so "C.UTF-8" counts as "C"
    // and gives en-US. "_" becomes "-". An empty result means that no name could be made, as for
    // ".UTF-8" or a stray ";".
    const std::pair<std::string, std::string> locales[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"en_US", "en-US"},
        {"fr_FR@euro", "fr-FR"},
        {"pt", "pt"},
        {"sr_RS.UTF-8@latin", "sr-RS"},
        {"C", "en-US"},
        {"POSIX", "en-US"},
        {"C.UTF-8", "en-US"},
        {"C.utf8", "en-US"},
        {"", ""},
        {".UTF-8", ""},
        {"de_DE;x", ""},
    };
    for (const auto& [posix, name] : locales) EXPECT_EQ(LocaleNameFromPosix(posix), name) << posix;

    // Both variables take precedence over LANG, so a value from the machine running the test would
    // hide the one set next.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_AT.UTF-8", 1);
    std::string name = "unchanged";
    EXPECT_EQ(GetUserDefaultLocaleName(name), 0);
    EXPECT_EQ(name, "de-AT");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultLocaleName(name), 0);
    EXPECT_EQ(name, "en-US");
    // LC_ALL comes first and cannot be turned into a name. LANG would still give en-US here, so
    // the failure shows that there is no falling back to it, and name keeps its old text.
    setenv("LC_ALL", "de_DE;x", 1);
    name = "unchanged";
    EXPECT_NE(GetUserDefaultLocaleName(name), 0);
    EXPECT_EQ(name, "unchanged");
    unsetenv("LC_ALL");
    unsetenv("LANG");
    EXPECT_NE(GetUserDefaultLocaleName(name), 0);
}

TEST(Startup, InstalledProductLookup) {
    // Starting values that no lookup returns: they show that a failed lookup overwrites both with
    // UNKNOWN.
    std::string version = "x", date = "y";
    writeRegistry("");
    EXPECT_FALSE(GetInstalledProductInfo(ProductName, version, date));
    EXPECT_EQ(version, "UNKNOWN");
    EXPECT_EQ(date, "UNKNOWN");
    const std::string base = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products\\";
    // Index 0 has another product's name and is passed over. Index 4 is a complete match as well,
    // so taking the last match instead of the first would give version 8 rather than 7.1.
    writeRegistry(base + "0]\n\"InstalledProductName\"=\"Other\"\n\"VersionString\"=\"9\"\n\"InstallDate\"=\"1\"\n" +
                  base + "1]\n\"InstalledProductName\"=\"Harlund OMBREL Mobile KYD\"\n\"VersionString\"=\"5\"\n" +
                  base +
                  "2]\n\"InstalledProductName\"=\"harlund ombrel mobile kyd\"\n\"VersionString\"=\"6\"\n"
                  "\"InstallDate\"=\"20230101\"\n" +
                  base +
                  "3]\n\"InstalledProductName\"=\"Harlund OMBREL Mobile KYD\"\n\"VersionString\"=\"7.1\"\n"
                  "\"InstallDate\"=\"20240202\"\n" +
                  base +
                  "4]\n\"InstalledProductName\"=\"Harlund OMBREL Mobile KYD\"\n\"VersionString\"=\"8\"\n"
                  "\"InstallDate\"=\"20250303\"\n");
    // Index 1 lacks its date and index 2 differs in case: the first complete match wins.
    EXPECT_TRUE(GetInstalledProductInfo(ProductName, version, date));
    EXPECT_EQ(version, "7.1");
    EXPECT_EQ(date, "20240202");
    // The enumeration ends at the first missing index.
    writeRegistry(base +
                  "1]\n\"InstalledProductName\"=\"Harlund OMBREL Mobile KYD\"\n\"VersionString\"=\"5\"\n"
                  "\"InstallDate\"=\"1\"\n");
    // The entry at index 1 is complete and has the right name, but the search starts at 0, finds
    // nothing there and stops.
    EXPECT_FALSE(GetInstalledProductInfo(ProductName, version, date));
}

}  // namespace
