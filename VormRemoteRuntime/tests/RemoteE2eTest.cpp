// The built VormRemoteRuntime against simulated modules in the private network namespace.
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>

#include "VormRemoteRuntime/tests/RemoteFixture.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "util/CCommUDP.h"
#include "util/SocketSupport.h"

namespace {

using namespace vormtest;
using Clock = std::chrono::steady_clock;

// The "Module\t\tAddress" blocks of a console text, as "name address"; the text must hold
// nothing else.
std::vector<std::string> blocksOf(const std::string& console) {
    std::vector<std::string> blocks;
    const std::string header = "Module\t\tAddress\n";
    std::string rebuilt;
    for (std::size_t at = console.find(header); at != std::string::npos; at = console.find(header, at + 1)) {
        const std::size_t line = at + header.size();
        const std::size_t end = console.find('\n', line);
        const std::size_t tab = console.find('\t', line);
        // A line without its end, or whose next tab lies on a later line, stops the scan before it
        // is copied to rebuilt, so a damaged block fails the comparison below.
        if (end == std::string::npos || tab == std::string::npos || tab > end) break;
        blocks.push_back(console.substr(line, tab - line) + " " + console.substr(tab + 1, end - tab - 1));
        rebuilt += console.substr(at, end + 1 - at);
    }
    EXPECT_EQ(rebuilt, console);
    return blocks;
}

// An "Echo" request through the proxy and its answer.
void expectEcho(ExtensionHarness& link, int id, const std::string& text) {
    // The answer is picked by its id, so repeated calls on one link need different ids.
    link.request("Echo", COtxInt(id, 10), COtxString(text));
    const COtxValue answer = link.finalResponse(COtxInt(id, 10));
    // ASSERT_EQ returns from this helper only; the calling test goes on after a failure here.
    ASSERT_EQ(answer.Type(), OTX::MapType);
    EXPECT_EQ(OTX::GetParameter(answer, "value", OTX::EmptyType), COtxString(text));
}

// The keys 0 and 4294967295 are the two ends of the unsigned 32-bit range. 12345 comes last in the
// scenario yet is expected before 4294967295, so the list follows the keys and not the order of
// the announcements.
TEST_F(RemoteRuntimeTest, ListsEveryModuleWithItsAddress) {
    // One process announces the three back to back, among datagrams that are no announcement.
    const auto modules =
        module("127.0.0.2", "0", "also 127.0.0.3 4294967295\nalso 127.0.0.4 12345\njunk 0 12 32 2000\n");
    std::string console;
    EXPECT_EQ(run({}, console), 0);
    EXPECT_EQ(blocksOf(console), (std::vector<std::string>{"0 127.0.0.2", "12345 127.0.0.4", "4294967295 127.0.0.3"}));
}

TEST_F(RemoteRuntimeTest, ListsEveryModuleHeardWithinTheLookUpTimeNotOnlyTheFirst) {
    // Three processes announcing at periods of their own: the first heard is nearly always the
    // fast one, the slow one announces up to 1.3 s after the start.
    const auto fast = module("127.0.0.2", "12345");
    // module() has already put "period 200" in front of this text, so the test counts on the later
    // period line taking effect.
    const auto middle = module("127.0.0.3", "777", "period 700\n");
    const auto slow = module("127.0.0.4", "31337", "period 1300\n");
    std::string console;
    EXPECT_EQ(run({}, console), 0);
    // The order is numeric: sorted as text, "12345" would come before "777".
    EXPECT_EQ(blocksOf(console), (std::vector<std::string>{"777 127.0.0.3", "12345 127.0.0.2", "31337 127.0.0.4"}));
}

TEST_F(RemoteRuntimeTest, AModuleNameWaitsForItsExactModuleBeforeAContainedOne) {
    // 2345 announces every 100 ms and is nearly always heard before 12345, every 1.5 s.
    const auto exact = module("127.0.0.3", "12345", "period 1500\nanswer Ping success twelve\n");
    const auto contained = module("127.0.0.2", "2345", "period 100\nanswer Ping success two\n");
    // "012345" contains both 12345 and 2345, and the longer one wins; "x2345y" contains only 2345.
    // The answer repeats the name as given on the command line, not the module's key, and the word
    // after "Success: " tells which module was asked.
    const struct {
        std::string name;
        std::string answer;
    } cases[] = {
        {"12345", "12345\t127.0.0.3\nSuccess: twelve\n"},
        {"012345", "012345\t127.0.0.3\nSuccess: twelve\n"},  // none exact: the longest contained
        {"x2345y", "x2345y\t127.0.0.2\nSuccess: two\n"},
    };
    for (const auto& c : cases) {
        std::string console;
        EXPECT_EQ(run({"-m" + c.name, "-cPing"}, console), 0);
        EXPECT_EQ(console, "Module\t\tAddress\n" + c.answer) << c.name;
    }
    // Proxy mode connects to the exact one too.
    auto link = proxy({"-m12345"});
    // The two modules answer Ping differently, so "twelve" shows which of them the proxy is
    // connected to.
    link->request("Ping", COtxInt(1, 10), COtxMap());
    const COtxValue answer = link->finalResponse(COtxInt(1, 10));
    ASSERT_EQ(answer.Type(), OTX::MapType) << logText();
    EXPECT_EQ(OTX::GetParameter(answer, "value", OTX::EmptyType), COtxString("twelve"));
    link->closeInput();
    EXPECT_EQ(link->waitForExit(), 0);
}

// Finding nothing is no failure in list and command mode: the exit code stays 0, while proxy mode
// ends with 1 on the same "Module not found". A bare "-c" without a module name behaves as list
// mode does.
TEST_F(RemoteRuntimeTest, WithoutModulesTheLookUpsGiveUpAfterThreeSeconds) {
    const struct {
        std::vector<std::string> arguments;
        std::string console;
    } cases[] = {
        {{}, "No modules detected\n"},
        {{"-c"}, "No modules detected\n"},
        {{"-m12345", "-cX"}, "Module not found\n"},
    };
    for (const auto& c : cases) {
        // Taken before the program starts, so its start-up time counts as well. Only the lower
        // bound is checked, so a slow machine cannot fail the test.
        const auto started = Clock::now();
        std::string console;
        EXPECT_EQ(run(c.arguments, console), 0);
        EXPECT_EQ(console, c.console);
        EXPECT_GE(Clock::now() - started, std::chrono::seconds(3));
    }
}

// The text parameter is given an explicit length of 15, because a plain C string would end at its
// first NUL. That is 14 written bytes plus the literal's own closing NUL, so one NUL travels in
// the middle of the text and one at its end.
TEST_F(RemoteRuntimeTest, ProxyRelaysFramesBothWaysAndEndsWithItsInput) {
    const auto m = module("127.0.0.2", "12345", "answer Echo echo\nanswer Big sized 2097152\n");
    auto link = proxy({"-m12345"});
    // Every kind of character, a NUL and line ends travel inside the JSON text unchanged; the
    // frame goes out in pieces of 5 bytes.
    const COtxValue parameters =
        mapOf({{"text", COtxString(std::string("a\0b\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\r\n", 15))}});
    const std::string request =
        frame(envelopeText(100, 1, 1, requestMessage("Echo", COtxInt(7, 10), parameters).ToJSON().String()));
    // substr stops at the end of the string, so the last piece may be shorter than 5 bytes.
    for (std::size_t i = 0; i < request.size(); i += 5) link->sendRaw(request.substr(i, 5));
    // Sent before the first answer is read, so both requests can be under way together; the ids 7
    // and 8 keep their answers apart.
    link->request("Big", COtxInt(8, 10), COtxMap());

    const COtxValue echo = link->finalResponse(COtxInt(7, 10));
    ASSERT_EQ(echo.Type(), OTX::MapType) << logText();
    EXPECT_EQ(OTX::GetParameter(echo, "value", OTX::EmptyType), parameters);
    const COtxValue big = link->finalResponse(COtxInt(8, 10));
    ASSERT_EQ(big.Type(), OTX::MapType) << logText();
    // 2 x 1024 x 1024 characters are far more than the 64 KiB a Linux pipe holds by default, so
    // the answer has to cross in many parts and arrive complete.
    EXPECT_EQ(OTX::GetParameter(big, "value", OTX::StringType).String().size(), 2097152u);

    // The end of its input is what ends the proxy here. The log is read only after the exit, when
    // the closing lines such as "main:Done.." have been written.
    link->closeInput();
    EXPECT_EQ(link->waitForExit(), 0);
    EXPECT_EQ(link->errorText(), "");
    const std::string log = logText();
    EXPECT_NE(log.find(":RemoteRuntime::Proxy:"), std::string::npos) << log;
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Remote end closed"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

// An orderly close by the module counts as a normal end: exit code 0 and nothing on standard
// error, although the request got no answer. A reset connection, by contrast, ends with code 1.
TEST_F(RemoteRuntimeTest, ProxyEndsWhenTheModuleClosesTheConnection) {
    const auto m = module("127.0.0.2", "12345", "answer Bye drop\n");
    auto link = proxy({"--module=12345"});
    link->request("Bye", COtxInt(1, 10), COtxMap());
    EXPECT_EQ(link->waitForExit(), 0);  // its standard input still open
    EXPECT_TRUE(link->responses().empty());
    EXPECT_EQ(link->errorText(), "");
}

TEST_F(RemoteRuntimeTest, ProxyFailsAtOnceWhenTheModuleResetsTheConnection) {
    const auto m = module("127.0.0.2", "12345", "answer Echo echo\nanswer Crash reset\n");
    auto link = proxy({"-m12345"});
    // A completed exchange shows that the connection was up, so the error below comes from
    // relaying and not from connecting.
    expectEcho(*link, 1, "before");
    link->request("Crash", COtxInt(2, 10), COtxMap());
    EXPECT_EQ(link->waitForExit(), 1);  // its standard input still open
    // 104 is ECONNRESET on Linux.
    EXPECT_EQ(link->errorText(), "The connection to module 12345 failed: Error: 104 (Connection reset by peer)\n");
    EXPECT_NE(logText().find("RemoteRuntime::Proxy::ReadWrite:Error: 104"), std::string::npos) << logText();
}

TEST_F(RemoteRuntimeTest, ProxyFailuresEndWithOneALogLineAndTheirTextOnStandardError) {
    const auto m = module("127.0.0.2", "12345");
    // "999" neither equals 12345 nor contains it, so the look-up fails. In the second case the
    // module is found, but connecting to port 2000 is refused: 111 is ECONNREFUSED on Linux.
    const struct {
        std::vector<std::string> arguments;
        std::string failure;
    } cases[] = {
        {{"-m999"}, "Module not found"},
        {{"-m12345", "-p", "2000"}, "Connect failed error 111"},
    };
    for (const auto& c : cases) {
        auto link = proxy(c.arguments);
        EXPECT_EQ(link->waitForExit(), 1);
        EXPECT_TRUE(link->responses().empty());
        EXPECT_EQ(link->errorText(), c.failure + "\n");
        EXPECT_NE(logText().find("main:" + c.failure), std::string::npos) << logText();
    }
}

TEST_F(RemoteRuntimeTest, AnAddressChangeRestartsDiscoveryWhileBytesFlow) {
    const auto m = module("127.0.0.2", "12345", "answer Echo echo\n");
    auto link = proxy({"-m12345"});
    link->request("Echo", COtxInt(1, 10), COtxString("before"));
    ASSERT_EQ(link->finalResponse(COtxInt(1, 10)).Type(), OTX::MapType);
    // The address may change only once the program is waiting for changes; added earlier, it could
    // go unnoticed and the wait for "...reset" would run out. The "\n" in the searched text
    // matches the bare line only, not the later "Cancelled" or "Done" lines.
    ASSERT_TRUE(waitFor([&] { return logText().find("NetworkConfig::waitForConfigChange:\n") != std::string::npos; }));

    ASSERT_TRUE(addLoopbackAddress("127.0.0.9"));
    ASSERT_TRUE(waitFor([&] { return logText().find("...reset") != std::string::npos; })) << logText();
    EXPECT_NE(logText().find("IP Address table changed.."), std::string::npos);
    EXPECT_NE(logText().find("on 127.0.0.9"), std::string::npos) << logText();

    // The same link answers after the reset, so restarting discovery has not cut the module's
    // connection.
    expectEcho(*link, 2, "after");
    link->closeInput();
    EXPECT_EQ(link->waitForExit(), 0);
    // The tests share one network namespace, so the extra address is taken away again, and only
    // after the program has ended, so that it sees no second change.
    runIp({"addr", "del", "127.0.0.9/8", "dev", "lo"});
    const std::string log = logText();
    EXPECT_NE(log.find("waitForConfigChange:Cancelled"), std::string::npos) << log;
    EXPECT_NE(log.find("waitForConfigChange:Done"), std::string::npos) << log;
}

TEST_F(RemoteRuntimeTest, AFloodOfModuleKeysFillsTheListAndIsLoggedOncePerPeriod) {
    const auto m = module("127.0.0.2", "12345", "answer Echo echo\n");
    auto link = proxy({"-m12345"});
    expectEcho(*link, 1, "before");

    // This sender plays a crowd of modules by putting a new key in each datagram to the multicast
    // group.
    VormUtil::CCommUDP flood("127.0.0.3", 0, "225.1.1.1", 8194);
    flood.connect();
    in_addr from{};
    from.s_addr = VormUtil::socketsupport::resolveIPv4("127.0.0.3");
    flood.setOption(IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from);
    const uint8_t ttl = 0;
    // A TTL of 0 keeps the multicast datagrams on this host.
    flood.setOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Counting up from 1000000 keeps the keys distinct from one another and from 12345, even if
    // the loop below sends its full 2000000.
    uint32_t key = 1000000;
    std::size_t sent = 0;
    const auto burst = [&] {
        for (int i = 0; i < 128; ++i, ++sent) {
            std::vector<uint8_t> bytes(33, 0);
            // The key goes into bytes 9 to 12, lowest byte first: 1000000 is 0x000F4240 and
            // becomes 40 42 0F 00. The other bytes stay 0.
            for (int b = 0; b < 4; ++b) bytes[9 + b] = static_cast<uint8_t>(key >> (8 * b));
            ++key;
            flood.write(33, bytes.data());
        }
    };
    // Counts the log lines about a full list. The first search includes "(4096 modules)", so the
    // limit itself is checked too: with another number in the first line the count would stay 0.
    const auto dropLines = [&] {
        const std::string log = logText();
        std::size_t count = 0;
        for (auto at = log.find("module list full (4096 modules)"); at != std::string::npos;
             at = log.find("module list full", at + 1))
            ++count;
        return count;
    };
    // New keys, each once, until the list is full (the system may lose some datagrams).
    const auto started = Clock::now();
    while (dropLines() == 0 && sent < 2000000) burst();
    // One burst brings 128 new keys, so the list of 4096 cannot be full before the 32nd burst. The
    // limit on sent ends the loop if the line never appears, and this check then reports how many
    // went out.
    ASSERT_GE(dropLines(), 1u) << sent << " sent";
    // Another 200 x 128 = 25600 datagrams meet the full list; one line for each would far exceed
    // the bound below.
    for (int i = 0; i < 200; ++i) burst();
    // One line per 2-second period, never one per datagram.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    // The bound is generous: after 3 seconds it allows 5 lines, where one per 2-second period
    // gives about 2.
    EXPECT_LE(dropLines(), static_cast<std::size_t>(2 + seconds));

    expectEcho(*link, 2, "after");
    link->closeInput();
    EXPECT_EQ(link->waitForExit(), 0);
}

TEST_F(RemoteRuntimeTest, UsageForHelpErrorsAndABadProxyPort) {
    std::string usage;
    ASSERT_EQ(run({"-h"}, usage), 0);
    EXPECT_NE(usage.find("\nOmbrel Mobile Remote Runtime\n\nUsage: VormRemoteRuntime [OPTION]...\n"),
              std::string::npos);
    // 70000 lies above the highest port 65535, "abc" is no number and 0 is refused as well. Each
    // gives the plain usage without an error line, still with exit code 0.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-m1", "-p", "70000"}, {"-m1", "-pabc"}, {"-m1", "--port=0"}}) {
        std::string console;
        EXPECT_EQ(run(arguments, console), 0);
        EXPECT_EQ(console, usage);
    }
    std::string console;
    EXPECT_EQ(run({"-q"}, console), 0);
    EXPECT_EQ(console, std::string(VORM_REMOTE_RUNTIME_PROGRAM) + ": unknown option -- q\n" + usage);
    // Holds only because each run in this test ends with the usage: a run that enters a mode
    // creates this log.
    EXPECT_FALSE(std::filesystem::exists(logFolder() / "remoteruntime.log"));
}

TEST_F(RemoteRuntimeTest, OddOptionWordsGiveTheUsageOrRunAMode) {
    const auto m = module("127.0.0.2", "12345");
    std::string usage;
    ASSERT_EQ(run({"--help"}, usage), 0);
    const std::string program = VORM_REMOTE_RUNTIME_PROGRAM;
    const std::string listed = "Module\t\tAddress\n12345\t127.0.0.2\n";
    // After the two leading dashes the rest of the word is the option's name, so "---" is reported
    // as "-" and "--=x" as "=x". An empty port is a bad port once a module is named, whereas an
    // empty module name counts as none and gives list mode, and an empty command counts as none
    // and gives proxy mode.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string console;
    } cases[] = {
        {{"---"}, 0, program + ": unknown option -- -\n" + usage},
        {{"-m12345", "----"}, 0, program + ": unknown option -- --\n" + usage},
        {{"--=x"}, 0, program + ": unknown option -- =x\n" + usage},
        {{"--nothing"}, 0, program + ": unknown option -- nothing\n" + usage},
        {{"-m12345", "--port="}, 0, usage},
        {{"-m12345", "-p", ""}, 0, usage},
        {{"--"}, 0, listed},
        {{"", "-", "word", "--", "---"}, 0, listed},  // operands, ignored
        {{"--module="}, 0, listed},
        {{"-m12345", "--command="}, 0, ""},  // proxy mode: its input ends at once
    };
    for (const auto& c : cases) {
        // The brackets keep empty words visible in a failure message: "" and "-" print as "[][-]".
        std::string words;
        for (const auto& word : c.arguments) words += "[" + word + "]";
        std::string console;
        EXPECT_EQ(run(c.arguments, console), c.exitCode) << words;
        EXPECT_EQ(console, c.console) << words;
    }
}

TEST_F(RemoteRuntimeTest, ALogThatCannotBeWrittenIsNamedOnStandardError) {
    const auto m = module("127.0.0.2", "12345", "answer Ping success pong\n");
    const std::string base = logFolder().string() + "/";
    const std::string temp = temp_.path().string();
    // Each case spoils the log's place in another way, yet the command must still run and exit
    // with 0; the complaint merely comes before its usual output.
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // lays the case out and gives TEMP; throws where it cannot
        std::string said;
    } cases[] = {
        {"temp folder a file",
         [&] {
             writeFile(temp_ / "file", "");
             return temp + "/file";
         },
         "Cannot write the logs in " + temp + "/file/Harlund/VORM/: " + temp +
             "/file is not a folder; their lines are lost\n"},
        {"log file a folder",
         [&] {
             // A folder with the log file's own name makes opening the file for writing fail.
             std::filesystem::create_directories(logFolder() / "remoteruntime.log");
             return temp;
         },
         "Cannot write the log " + base + "remoteruntime.log: Is a directory; its lines are lost\n"},
        {"folder of another user",
         [&] {
             std::filesystem::create_directories(temp_ / "Harlund");
             // Giving a folder to user 65534 needs privileges and a user id known in this
             // namespace; where that is refused, the exception makes the loop report the case as
             // not run instead of failing it.
             if (::lchown((temp_ / "Harlund").c_str(), 65534, 65534) != 0)
                 throw std::runtime_error(std::string("cannot give a folder away: ") + std::strerror(errno));
             return temp;
         },
         "Cannot write the logs in " + base + ": " + temp + "/Harlund belongs to another user; their lines are lost\n"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, such as the folder in the log file's place, which
        // would otherwise decide the next case too.
        std::filesystem::remove_all(temp_ / "Harlund");
        std::string folder;
        try {
            folder = c.prepare();
        } catch (const std::exception& e) {
            std::cout << c.name << " not run: " << e.what() << "\n";
            continue;
        }
        std::string console;
        // Only TEMP is replaced; start() still points TMP and TMPDIR at the test's own folder.
        EXPECT_EQ(run({"-m12345", "-cPing"}, console, {{"TEMP", folder}}), 0) << c.name;
        EXPECT_EQ(console, c.said + "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: pong\n") << c.name;
    }
}

TEST_F(RemoteRuntimeTest, LogFileIsReplacedAndNamedAfterTheSubFolderText) {
    const auto m = module("127.0.0.2", "12345");
    writeFile(logFolder() / "remoteruntime.log", "old line\n");
    std::string console;
    EXPECT_EQ(run({"-p", "abc"}, console), 0);  // -p is not read in list mode
    EXPECT_EQ(blocksOf(console), std::vector<std::string>{"12345 127.0.0.2"});
    EXPECT_EQ(logText().find("old line"), std::string::npos);
    EXPECT_NE(logText().find("main:Starting. Module name: \n"), std::string::npos) << logText();
    EXPECT_EQ(run({"-m", "12345"}, console), 0);  // a separate word is no module name: list mode
    EXPECT_EQ(blocksOf(console), std::vector<std::string>{"12345 127.0.0.2"});

    // Repeated -l texts are joined, "a" and "b" to "ab". The result names a sub-folder and is also
    // put in front of the log file's name.
    EXPECT_EQ(run({"-l", "a", "-l", "b"}, console), 0);
    EXPECT_TRUE(std::filesystem::is_directory(logFolder() / "ab"));
    EXPECT_NE(readFile(logFolder() / "abremoteruntime.log").find("Starting."), std::string::npos);

    // Every word is cut to 260 characters: 129 levels "a/" remain of 150.
    std::string deep;
    // 150 levels are 300 characters, 302 with "-l". The cut to 260 leaves 258 of them, which is
    // 129 times "a/".
    for (int i = 0; i < 150; ++i) deep += "a/";
    EXPECT_EQ(run({"-l" + deep}, console), 0);
    std::string kept;
    for (int i = 0; i < 129; ++i) kept += "a/";
    // The kept text ends in "/", so the log file lies inside the innermost folder, and no 130th
    // level may exist below it.
    EXPECT_TRUE(std::filesystem::exists(logFolder() / (kept + "remoteruntime.log")));
    EXPECT_FALSE(std::filesystem::exists(logFolder() / (kept + "a")));
}

}  // namespace
