// End to end: the VCI methods and the "-v" and "-t" modes of the built program against the
// simulated VCI runtime, in a temp folder with its own registry file and scenario.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "KydExtension/tests/KydProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;

// The low bytes 0x05 and 0x0C are day 5 and month 12, and the top byte 0x34 is 52, which added to
// 1970 gives 2022. The version lines below carry this number in decimal, while the app lines write
// the same value in hex, so every date in the scenario reads back as 5-12-2022.
const std::string PackedDate = std::to_string(0x340C0500u);  // 5-12-2022

// Modules: 1234 usable, 555 in state 3, 777 in state 5.
const std::string Scenario =
    "module 1234 2 7 1 3 Bay0001\n"
    "module 555 1 7 3 0\n"
    "module 777 1 7 5 0\n"
    "pc-app 0x02100375 0x340C0500 NURV Runtime\n"
    "vci-app 0x01020304 0x340C0500 Firmware\n"
    "pc-version NURV Product Version|2.16.3|main|" +
    PackedDate +
    "\n"
    "pc-version Other Tool|1.0|x|" +
    PackedDate +
    "\n"
    "vci-version NURV Product Version|5.1|rel|" +
    PackedDate +
    "\n"
    "vci-version Boot Loader|1.1|rel|" +
    PackedDate + "\n";

// The two entries are independent: an empty library leaves out the FunctionLibrary value, and
// installed=false leaves out the installer product. A test can therefore break one lookup and keep
// the other working. The library path is inserted as it is, without escaping.
std::string registryText(const std::string& library, bool installed) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    if (!library.empty())
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\NURV-VCI\\TOLQ\\RT Support]\n\"FunctionLibrary\"=\"" +
                library + "\"\n\n";
    // The literals and KYD_NURV_UPGRADE_CODE are joined by the compiler into one string.
    // VersionString 4.2.1 is what the reports are expected to return as kweVersion.
    if (installed)
        text +=
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products\\0]\n"
            "\"ProductCode\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
            "\"UpgradeCode\"=\"" KYD_NURV_UPGRADE_CODE
            "\"\n"
            "\"InstalledProductName\"=\"NURV VCI Runtime\"\n\"VersionString\"=\"4.2.1\"\n"
            "\"InstallDate\"=\"20221205\"\n";
    return text;
}

// The tests rewrite the scenario or registry before they start a program, so each run begins from
// known files. tmp must stay the first member, because the other paths are built from it during
// construction.
struct VciRuntime : ::testing::Test {
    TempDir tmp;
    fs::path scenario = tmp / "scenario";
    fs::path registry = tmp / "registry.reg";
    fs::path trigger = tmp / "scenario.trigger";

    void SetUp() override {
        writeFile(scenario, Scenario);
        writeFile(registry, registryText(NURV_RUNTIME, true));
        // The FIFO has to exist before press() or listening() run, since both open it without
        // O_CREAT. A failed assertion in SetUp keeps the test body from running.
        ASSERT_EQ(::mkfifo(trigger.c_str(), 0600), 0);
    }
    // TEMP points into the test's folder, which is why log() looks for the program's log below
    // tmp.
    std::vector<std::string> environment() const {
        return {"VORM_REGISTRY=" + registry.string(), "NURV_SIM_SCENARIO=" + scenario.string(),
                "TEMP=" + tmp.path().string()};
    }
    // A missing call log counts as no calls. Tests delete the file before a request, so that what
    // they find afterwards comes from that request alone.
    std::string calls() const { return fs::exists(tmp / "scenario.calls") ? readFile(tmp / "scenario.calls") : ""; }
    std::string log() const { return readFile(tmp / "Harlund/VORM/kydextension.log"); }

    // Writes one event line to the runtime's FIFO; false when the runtime does not read it.
    bool press(const std::string& line) const {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when no process has it open
        // for reading, where a blocking open would hang the test. That failure is how press() and
        // listening() learn that the runtime is not reading.
        const int fd = ::open(trigger.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string text = line + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }
    // Opens and closes the FIFO without writing, so the check itself delivers no event line.
    bool listening() const {
        const int fd = ::open(trigger.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
};

// Counts over all responses received so far, so the number grows through a test and is never
// reset. The fields of each event are checked on the way, again at every call when this is polled
// by waitFor.
std::size_t eventCount(const ExtensionHarness& kyd) {
    std::size_t events = 0;
    for (const COtxValue& message : kyd.responses())
        if (typeOf(message) == "Event") {
            EXPECT_EQ(member(message, "response"), COtxString("KYD:KydExtension:ExternalTrigger"));
            EXPECT_EQ(member(message, "id"), COtxInt(0, 2));
            EXPECT_EQ(member(message, "value"), COtxString(""));
            ++events;
        }
    return events;
}

// An application entry has no branch, unlike the version entries built by versionMap.
COtxValue appMap(const char* name, const char* version) {
    return mapOf({{"name", COtxString(name)}, {"date", COtxString("5-12-2022")}, {"version", COtxString(version)}});
}
COtxValue versionMap(const char* version, const char* branch) {
    return mapOf({{"name", COtxString("NURV Product Version")},
                  {"date", COtxString("5-12-2022")},
                  {"version", COtxString(version)},
                  {"branch", COtxString(branch)}});
}

const COtxValue FullReport = mapOf({{"kweVersion", COtxString("4.2.1")},
                                    {"vciVersionMismatch", COtxBool(false)},
                                    {"kwePcVersionInfo", COtxList({appMap("NURV Runtime", "2.16.3.117")})},
                                    {"kweVciVersionInfo", COtxList({appMap("Firmware", "1.2.3.4")})},
                                    {"nurvPcVersionInfo", COtxList({versionMap("2.16.3", "main")})},
                                    {"nurvVciVersionInfo", COtxList({versionMap("5.1", "rel")})}});

TEST_F(VciRuntime, VersionReportOfUsableAndMismatchingVcis) {
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
    auto version = [&](const std::string& serial, long long id) {
        return ask(kyd, "GetVciVersion", id, mapOf({{"vciSN", COtxString(serial)}}));
    };
    const COtxValue usable = version("1234", 1);
    EXPECT_EQ(typeOf(usable), "Success");
    // The whole map is compared, so an additional or missing key fails as well as a wrong value.
    EXPECT_EQ(member(usable, "value"), FullReport);
    // The newline in the search text keeps NurvRtConnect_2, the call expected for alias writes,
    // from matching.
    EXPECT_NE(calls().find("NurvRtConnect\n"), std::string::npos);

    // Drops the connect call recorded for serial 1234, which would otherwise defeat the check
    // below that none was made for 555.
    fs::remove(tmp / "scenario.calls");
    EXPECT_EQ(member(version("555", 2), "value"),
              mapOf({{"kweVersion", COtxString("4.2.1")}, {"vciVersionMismatch", COtxBool(true)}}));
    // Finding the module query proves that calls were recorded, so the missing connect is not just
    // an empty log. Without a newline, the next search rules out both connect variants.
    EXPECT_NE(calls().find("NurvRtGetModuleIds"), std::string::npos);
    EXPECT_EQ(calls().find("NurvRtConnect"), std::string::npos) << "no connection for a mismatching VCI";

    long long id = 3;
    // Serials are matched as exact text: "01234" and " 1234" are not taken for 1234. The empty
    // serial yields "VCI:  not found", with two blanks.
    for (const std::string serial : {"99", "01234", "", " 1234"}) {
        const COtxValue missing = version(serial, ++id);
        EXPECT_EQ(typeOf(missing), "Fail");
        EXPECT_EQ(member(missing, "value"), COtxString("VCI: " + serial + " not found"));
    }
}

TEST_F(VciRuntime, NotInstalledWithoutTheInstallerEntry) {
    writeFile(registry, registryText(NURV_RUNTIME, false));
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
    // Just kweVersion changes. The library is still registered, so the versions read through the
    // runtime stay in the report.
    COtxValue expected = FullReport;
    expected.Map()[COtxString("kweVersion")] = COtxString("Not installed");
    EXPECT_EQ(member(ask(kyd, "GetVciVersion", 1, mapOf({{"vciSN", COtxString("1234")}})), "value"), expected);
}

TEST_F(VciRuntime, RuntimeAndBindingFailureTexts) {
    const fs::path missing = tmp / "none/libNurvRuntime.so";
    // An empty library leaves the registry value out altogether, whereas a path without a file is
    // named in the message. A bare or relative library name is expected to be refused as not found
    // too.
    const struct {
        std::string library;
        std::string status;  // injected into NurvRtGetModuleIds
        std::string text;
    } cases[] = {
        {NURV_RUNTIME, "0x50002003", "The VCI cannot be located in the list of detected VCIs"},
        {NURV_RUNTIME, "0x50001234", "Unknown NURV Error"},
        {"", "", "The system cannot find the file specified."},
        {missing.string(), "", missing.string() + " not found"},
        {"libNurvRuntime.so", "", "libNurvRuntime.so not found"},
        {"./libNurvRuntime.so", "", "./libNurvRuntime.so not found"},
        {NURV_RUNTIME_NO_CONFIG, "",
         std::string(NURV_RUNTIME_NO_CONFIG) + " does not contain method: NurvRtSetConfigItems"},
    };
    // Registry and scenario are written before the program starts, and each case gets its own
    // process, so no runtime loaded for one case carries over to the next.
    for (const auto& c : cases) {
        writeFile(registry, registryText(c.library, true));
        writeFile(scenario, Scenario + (c.status.empty() ? "" : "status NurvRtGetModuleIds " + c.status + "\n"));
        ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
        long long id = 0;
        for (const COtxValue& request :
             {mapOf({{"vciSN", COtxString("1234")}}),
              mapOf({{"Cmd", COtxString("Read")}, {"vciSN", COtxString("1234")}, {"vciAlias", COtxString("")}}),
              mapOf({{"Cmd", COtxString("Enable")}, {"vciSN", COtxString("1234")}})}) {
            // The name is picked before ++id, so ids 0, 1 and 2 select the three methods while the
            // requests go out as 1, 2 and 3. The order of the request list must match this choice.
            // All three methods must report the same text.
            const char* name = id == 0 ? "GetVciVersion" : id == 1 ? "HandleVciAliasName" : "HandleTriggerSwitch";
            const COtxValue answer = ask(kyd, name, ++id, request);
            EXPECT_EQ(typeOf(answer), "Fail") << c.library << " " << name;
            EXPECT_EQ(member(answer, "value"), COtxString(c.text)) << c.library << " " << name;
        }
    }
}

TEST_F(VciRuntime, AliasWrittenIsReadBackAfterTheRuntimeWasUnloaded) {
    auto alias = [&](ExtensionHarness& kyd, long long id, const std::string& cmd, const std::string& serial,
                     const std::string& value) {
        return ask(kyd, "HandleVciAliasName", id,
                   mapOf({{"Cmd", COtxString(cmd)}, {"vciSN", COtxString(serial)}, {"vciAlias", COtxString(value)}}));
    };
    {
        // The inner block ends this program before the second one starts, so the alias read at the
        // end cannot come from the first process's memory.
        ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
        EXPECT_EQ(member(alias(kyd, 1, "Read", "1234", ""), "value"), COtxString("Bay0001"));
        const COtxValue written = alias(kyd, 2, "Write", "1234", "Bay1234");
        EXPECT_EQ(typeOf(written), "Success");
        EXPECT_EQ(member(written, "value"), COtxString("Bay1234"));
        EXPECT_EQ(member(alias(kyd, 3, "Read", "1234", ""), "value"), COtxString("Bay1234"));
        // The three calls must stand directly after one another: the configuration is written
        // within a connection that is closed again.
        EXPECT_NE(calls().find("NurvRtConnect_2\nNurvRtSetConfigItems\nNurvRtDisconnect\n"), std::string::npos);

        // Each row isolates one check or shows which comes first. "Bay1234" with 7 characters was
        // accepted above, and "Bay12345" with 8 is too long. The umlaut row is 4 bytes, so its
        // length passes and the character itself is refused. Commands are case-sensitive.
        const struct {
            const char* cmd;
            const char* serial;
            const char* value;
            std::string text;
        } refused[] = {
            {"Write", "1234", "Bay12345", "Input Alias is too long"},
            {"Write", "1234", "AB-1", "Alias contains a forbidden character"},
            {"Write", "1234", "B\xc3\xa4y", "Alias contains a forbidden character"},
            {"Write", "1234", "", "Invalid_vciAlias"},
            {"Write", "", "Bay1", "Invalid_VciSN"},
            {"read", "", "", "Invalid_VciSN"},  // the serial is checked first
            {"read", "1234", "", "Invalid_Cmd"},
            {"", "1234", "", "Invalid_Cmd"},
            {"Write", "99", "Bay1", "VCI: 99 not found"},
            {"Write", "1234x", "Bay1", "VCI: 1234x not found"},
            {"Read", "777", "", "VCI mismatch detected for : 777"},
            {"Write", "777", "Bay1", "VCI mismatch detected for : 777"},
        };
        long long id = 10;
        for (const auto& c : refused) {
            // Removes the NurvRtSetConfigItems recorded for the successful write or by an earlier
            // row, so that the check below speaks for this row alone.
            fs::remove(tmp / "scenario.calls");
            const COtxValue answer = alias(kyd, ++id, c.cmd, c.serial, c.value);
            EXPECT_EQ(typeOf(answer), "Fail") << c.cmd << " " << c.value;
            EXPECT_EQ(member(answer, "value"), COtxString(c.text)) << c.cmd << " " << c.value;
            EXPECT_EQ(calls().find("NurvRtSetConfigItems"), std::string::npos);
        }
        kyd.closeInput();
        // The log is read after the program has ended, when it can add nothing more to it.
        EXPECT_EQ(kyd.waitForExit(), 0);
        EXPECT_NE(log().find("Version mismatch detected"), std::string::npos);
    }
    ExtensionHarness again(KYD_EXTENSION, kydOptions({}, environment()));
    EXPECT_EQ(member(alias(again, 1, "Read", "1234", ""), "value"), COtxString("Bay1234"));
}

TEST_F(VciRuntime, TriggerPressesBecomeEventsWhileEnabled) {
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
    auto trigger = [&](long long id, const std::string& cmd, const std::string& serial) {
        return ask(kyd, "HandleTriggerSwitch", id, mapOf({{"Cmd", COtxString(cmd)}, {"vciSN", COtxString(serial)}}));
    };
    // Nothing reads the FIFO until a trigger is enabled.
    EXPECT_FALSE(listening());
    EXPECT_EQ(member(trigger(1, "Enable", "1234"), "value"), COtxString("connected"));
    ASSERT_TRUE(press("4 1"));
    // Events arrive on their own, not as answers to a request, so the test has to poll for them.
    ASSERT_TRUE(waitFor([&] { return eventCount(kyd) == 1; }));
    ASSERT_TRUE(press("4 2"));  // released: nothing
    ASSERT_TRUE(press("4 7"));  // unknown: a warning line
    ASSERT_TRUE(press("4 1"));
    // The FIFO keeps its order, so the release and the unknown event were read before this press.
    // A count of 2 here, and still 3 at the end, shows that neither became an event.
    ASSERT_TRUE(waitFor([&] { return eventCount(kyd) == 2; }));

    // Here the command is checked before the serial, the reverse of HandleVciAliasName: with both
    // empty the answer is Invalid_Cmd.
    const struct {
        const char* cmd;
        const char* serial;
        std::string text;
    } refused[] = {
        {"enable", "1234", "Invalid_Cmd"},     {"", "", "Invalid_Cmd"},
        {"Enable", "", "Invalid_VciSN"},       {"Enable", "555", "Invalid_moduleState"},
        {"Enable", "99", "VCI: 99 not found"}, {"Enable", "1234", "The VCI is already connected on the same interface"},
    };
    long long id = 10;
    for (const auto& c : refused) {
        const COtxValue answer = trigger(++id, c.cmd, c.serial);
        EXPECT_EQ(typeOf(answer), "Fail") << c.cmd << " " << c.serial;
        EXPECT_EQ(member(answer, "value"), COtxString(c.text)) << c.cmd << " " << c.serial;
    }
    ASSERT_TRUE(press("4 1"));  // the first manager still works
    ASSERT_TRUE(waitFor([&] { return eventCount(kyd) == 3; }));

    EXPECT_EQ(member(trigger(20, "Disable", "1234"), "value"), COtxString("disconnected"));
    EXPECT_FALSE(listening()) << "no reader of presses after Disable";
    // Disabling a trigger that is already off is no error and gives the same answer.
    EXPECT_EQ(member(trigger(21, "Disable", "1234"), "value"), COtxString("disconnected"));
    EXPECT_EQ(eventCount(kyd), 3u);

    // Enabled again, then the input ends: the program clears the callback and ends cleanly.
    EXPECT_EQ(member(trigger(22, "Enable", "1234"), "value"), COtxString("connected"));
    EXPECT_TRUE(listening());
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    EXPECT_FALSE(listening());
    const std::string text = log();
    const std::size_t wrong = text.find("wrong trigger event - subEvtType 7");
    ASSERT_NE(wrong, std::string::npos);
    // Steps back to the start of the line holding the message. On the first line rfind gives npos,
    // and adding 1 wraps to 0, the start of the text.
    const std::size_t lineStart = text.rfind('\n', wrong) + 1;
    EXPECT_NE(text.substr(lineStart, wrong - lineStart).find(" WARNING "), std::string::npos) << "level 1";
    EXPECT_NE(text.find("ignore released trigger event - subEvtType 2"), std::string::npos);
}

TEST_F(VciRuntime, PressesRacingEnableAndDisableRunClean) {
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, environment()));
    std::atomic<bool> stop{false};
    // Presses as fast as it can for the whole run, so that events meet the callback being set and
    // cleared. It yields while nothing reads the FIFO.
    std::thread presser([&] {
        while (!stop) {
            if (!press("4 1")) std::this_thread::yield();
        }
    });
    const COtxValue enable = mapOf({{"Cmd", COtxString("Enable")}, {"vciSN", COtxString("1234")}});
    const COtxValue disable = mapOf({{"Cmd", COtxString("Disable")}, {"vciSN", COtxString("1234")}});
    constexpr long long Requests = 60;
    // Every third request disables, giving 40 enables and 20 disables in the pattern enable,
    // enable, disable.
    for (long long id = 1; id <= Requests; ++id)  // all queued at once: the workers race
        kyd.request("HandleTriggerSwitch", COtxInt(id, 2), id % 3 == 0 ? disable : enable);
    // The answers are fetched by id because the workers may finish in any order. For the same
    // reason no single answer can be predicted, and each of the three texts is accepted.
    for (long long id = 1; id <= Requests; ++id) {
        const COtxValue answer = kyd.finalResponse(COtxInt(id, 2));
        const COtxValue value = member(answer, "value");
        EXPECT_TRUE(value == COtxString("connected") || value == COtxString("disconnected") ||
                    value == COtxString("The VCI is already connected on the same interface"))
            << value.ToString().String();
    }
    // The thread uses stop and the fixture by reference and must be joined before they go;
    // destroying a joinable std::thread ends the test program.
    stop = true;
    presser.join();
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    EXPECT_FALSE(listening());
}

// The program's standard output and exit code, run with only the environment given.
std::pair<std::string, int> runConsole(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra) {
    // Both arrays point into the caller's strings, which must outlive the exec, and each must end
    // with a null pointer. They are built before fork, so the child has nothing left to allocate.
    std::vector<char*> argv{const_cast<char*>(KYD_EXTENSION)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : extra) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {"", -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(KYD_EXTENSION, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed first; while it stayed open, read would never
    // report the end of the output.
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    // Waiting comes after the output is drained, since a child blocked on a full pipe would never
    // exit. Exit code 127 means the program could not be started, and -1 that it did not exit
    // normally.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(VciRuntime, ConsoleReportAsJsonOrTheFailureText) {
    const auto [report, code] = runConsole({"-v", "1234"}, environment());
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    // The report ends with one newline, which is cut off before parsing.
    EXPECT_EQ(OTX::FromJSON(report.substr(0, report.size() - 1)), FullReport);

    // A failure is told by its text alone: the exit code is 0 as for a report, and no newline
    // follows.
    const auto [failure, failureCode] = runConsole({"-v", "01234"}, environment());
    EXPECT_EQ(failureCode, 0);
    EXPECT_EQ(failure, "VCI: 01234 not found");
}

TEST_F(VciRuntime, TriggerWindowAtStartUp) {
    ExtensionHarness kyd(KYD_EXTENSION_TEST, kydOptions({"-t", "1234"}, environment()));
    // Sent before the press, so that an answer arriving after the event shows the request was held
    // back during the window.
    kyd.request("GetVersions", COtxInt(1, 2));  // waits in the pipe until the window ends
    ASSERT_TRUE(waitFor([&] { return listening(); }));
    ASSERT_TRUE(press("4 1"));
    // The result is the position of the first matching response, negative if none came. Comparing
    // two positions below gives the order in which the program wrote them.
    const long event = kyd.waitFor([](const COtxValue& m) { return typeOf(m) == "Event"; });
    ASSERT_GE(event, 0);
    const long answer = kyd.waitFor([](const COtxValue& m) { return member(m, "id") == COtxInt(1, 2); });
    ASSERT_GE(answer, 0);
    EXPECT_LT(event, answer);
    EXPECT_EQ(typeOf(kyd.responses()[static_cast<std::size_t>(answer)]), "Success");
    EXPECT_FALSE(listening()) << "the events end with the window";
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    // The second clearing after disable: the runtime's refusal goes to standard error.
    EXPECT_NE(kyd.errorText().find("hVCI is not a valid handle"), std::string::npos);
}

TEST_F(VciRuntime, FailureOfTheTriggerWindowStaysOffTheChannel) {
    ExtensionHarness kyd(KYD_EXTENSION_TEST, kydOptions({"-t", "99"}, environment()));
    const COtxValue versions = ask(kyd, "GetVersions", 1);
    EXPECT_EQ(typeOf(versions), "Success");
    kyd.closeInput();
    EXPECT_EQ(kyd.waitForExit(), 0);
    // One response, the answer to GetVersions, shows that the failed window wrote nothing to the
    // channel; its reason is looked for on standard error instead.
    EXPECT_EQ(kyd.responses().size(), 1u);
    EXPECT_NE(kyd.errorText().find("VCI: 99 not found"), std::string::npos);
}

}  // namespace
