// End to end: the legacy dealer tools in a temp system drive of recording test tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "platform/namedmutex/NamedMutex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// A tool that records its program name, arguments, working folder and PATH in folder/record.
void writeTool(const fs::path& program) {
    // The script writes record.part and renames it at the end, so a test that polls for "record"
    // finds a finished file. Its lines are the program name, the argument count, each argument,
    // the working folder and PATH.
    writeFile(program, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$#\" \"$@\"; pwd; printf '%s\\n' \"$PATH\"; } > \"" +
                           (program.parent_path() / "record.part").string() + "\"\nmv \"" +
                           (program.parent_path() / "record.part").string() + "\" \"" +
                           (program.parent_path() / "record").string() + "\"\n");
    // The execute bit is what lets the extension start the script as a program.
    fs::permissions(program, fs::perms::owner_all);
}

// The members are initialised in the order they are declared, and kyd's options are built from
// tmp, drive and registry, so those must stay above it. No tool and no registry file exists yet
// when the extension starts; each test adds what it needs.
struct LegacyTools : ::testing::Test {
    TempDir tmp;
    fs::path drive = tmp / "drive";
    fs::path fenk = drive / "Fenk_Q47/Lib/Application";
    fs::path drovik = drive / "DROVIK_LX/System/Application/bin";
    std::string registry = (tmp / "registry.reg").string();
    std::string path = std::getenv("PATH");
    ExtensionHarness kyd{KYD_EXTENSION,
                         kydOptions({}, {"SYSTEMDRIVE=" + drive.string(), "VORM_REGISTRY=" + registry,
                                         "TEMP=" + tmp.path().string(), "XDG_RUNTIME_DIR=" + (tmp / "run").string()})};
    long long id = 0;

    COtxValue call(const std::string& request, long long tool) {
        return ask(kyd, request, ++id, mapOf({{"legacyToolId", COtxInt(tool, 2)}}));
    }
    bool flag(const std::string& request, long long tool, const char* key) {
        return member(member(call(request, tool), "value"), key).Bool();
    }
    // Gives the tool's record on success, "Fail:" plus the message when the extension refuses, or
    // "no record" when the answer was Success but the tool left nothing in time.
    std::string launched(long long tool, const fs::path& recordFolder) {
        // Without this, the record of an earlier launch would end the wait at once and be compared
        // in place of the new one.
        fs::remove(recordFolder / "record");
        const COtxValue answer = call("LaunchLegacyTool", tool);
        if (typeOf(answer) != "Success") return "Fail:" + member(answer, "value").String();
        if (!waitFor([&] { return fs::exists(recordFolder / "record"); })) return "no record";
        return readFile(recordFolder / "record");
    }
};

TEST_F(LegacyTools, InstalledAndRunningByTheToolsFilesAndMutexes) {
    for (long long tool : {1, 2, 4}) {
        EXPECT_FALSE(flag("IsLegacyToolInstalled", tool, "isInstalled")) << tool;
        EXPECT_FALSE(flag("IsLegacyToolRunning", tool, "isRunning")) << tool;
    }
    // One launcher file makes both 1 and 2 count as installed, while 4 still lacks its own
    // program.
    writeTool(fenk / "FenkLauncher_Q47");
    EXPECT_TRUE(flag("IsLegacyToolInstalled", 1, "isInstalled"));
    EXPECT_TRUE(flag("IsLegacyToolInstalled", 2, "isInstalled"));
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    EXPECT_TRUE(flag("IsLegacyToolInstalled", 4294967297LL, "isInstalled"));  // read as 1
    EXPECT_FALSE(flag("IsLegacyToolInstalled", 4, "isInstalled"));
    {
        ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
        // The holder lives in the test process, so that process must use the same XDG_RUNTIME_DIR
        // the extension was given. The mutex is held until the block ends, which the check after
        // the block depends on.
        vorm::platform::NamedMutexHolder running("DRKSupplementAppShare");
        EXPECT_TRUE(flag("IsLegacyToolRunning", 4, "isRunning"));
        EXPECT_FALSE(flag("IsLegacyToolRunning", 1, "isRunning"));
    }
    EXPECT_FALSE(flag("IsLegacyToolRunning", 4, "isRunning"));  // the holder went
    {
        // This one mutex stands for both 1 and 2. The setenv above is process-wide and still holds
        // here.
        vorm::platform::NamedMutexHolder running("FenkQ47");
        EXPECT_TRUE(flag("IsLegacyToolRunning", 4294967297LL, "isRunning"));  // read as 1
        EXPECT_TRUE(flag("IsLegacyToolRunning", 2, "isRunning"));
    }
    for (const char* request : {"IsLegacyToolInstalled", "IsLegacyToolRunning", "LaunchLegacyTool"}) {
        // Ids just outside and between the supported 1, 2 and 4; the message must repeat the id as
        // sent, sign included.
        for (long long tool : {0, 3, -1}) {
            const COtxValue refused = call(request, tool);
            EXPECT_EQ(typeOf(refused), "Fail");
            EXPECT_EQ(member(refused, "value"),
                      COtxString("Invalid_LegacyToolId: " + std::to_string(tool) + " is not supported."));
        }
    }
}

TEST_F(LegacyTools, LaunchPlans) {
    writeTool(fenk / "FenkLauncher_Q47");
    writeTool(drovik / "Drovik4");
    // The inherited PATH comes first and the tool's four folders follow it in this order.
    const std::string fenkPath =
        path + ":" + (drive / "Fenk_Q47/Lib/Lindqvar").string() + ":" + (drive / "Fenk_Q47/Lib/Drivers").string() +
        ":" + (drive / "Fenk_Q47/Lib/Ovbundle").string() + ":" + (drive / "Fenk_Q47/Lib/Ext").string();
    // As recorded: the program, "1" for one argument, the argument itself, the working folder,
    // then the extended PATH.
    const std::string asTwo = (fenk / "FenkLauncher_Q47").string() + "\n1\n../../Config/configFenk.xml\n" +
                              fenk.string() + "\n" + fenkPath + "\n";
    EXPECT_EQ(launched(2, fenk), asTwo);
    EXPECT_EQ(launched(1, fenk), asTwo);  // no starter registered
    // Tool 4 gets no argument, hence the "0" with no argument line after it, and an unchanged
    // PATH.
    EXPECT_EQ(launched(4, drovik), (drovik / "Drovik4").string() + "\n0\n" + drovik.string() + "\n" + path + "\n");

    // The space in the folder name shows that the registered path is taken whole and not split
    // into a program and an argument.
    const fs::path starter = tmp / "start fenk" / "starter";
    writeTool(starter);
    // The extension is already running, so the next launch can pass only if the registry is read
    // again for it.
    writeFile(registry,
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
              "CurrentVersion\\App Paths\\StartFenk.exe]\n@=\"" +
                  starter.string() + "\"\n");
    // The starter gets the exchange file under TEMP as its argument and the plain PATH, yet works
    // in the launcher's folder and not in its own.
    EXPECT_EQ(launched(1, starter.parent_path()), starter.string() + "\n1\n" +
                                                      (tmp / "Harlund/KYD_FENK_ExchangeData.xml").string() + "\n" +
                                                      fenk.string() + "\n" + path + "\n");
    EXPECT_EQ(launched(2, fenk), asTwo);  // id 2 never takes the starter
    // In the registry file this line reads @="\"...\"", so the value itself begins and ends with a
    // quote that has to be taken off before the launch.
    writeFile(registry,
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
              "CurrentVersion\\App Paths\\StartFenk.exe]\n@=\"\\\"" +
                  starter.string() + "\\\"\"\n");
    EXPECT_EQ(launched(4294967297LL, starter.parent_path()),  // its own quotes; 2^32+1 is id 1
              starter.string() + "\n1\n" + (tmp / "Harlund/KYD_FENK_ExchangeData.xml").string() + "\n" + fenk.string() +
                  "\n" + path + "\n");

    // With the program gone the launch itself fails, which gives another message than an
    // unsupported id does.
    fs::remove(drovik / "Drovik4");
    EXPECT_EQ(launched(4, drovik),
              "Fail:Failed to launch legacy tool (4). Launching KYD with admin rights might solve the issue.");
}

}  // namespace
