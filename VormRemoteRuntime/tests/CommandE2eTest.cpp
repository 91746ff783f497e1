// Command mode and list mode with a command: the built VormRemoteRuntime against simulated modules
// in the private network namespace.
#include "VormRemoteRuntime/tests/RemoteFixture.h"

namespace {

using namespace vormtest;

// The module sends progress, an event and a foreign answer before the success, and only the
// success may reach the console. The third case shows that the listing prints the name as asked,
// "VCI 12345", although the module found is 12345. The last case passes a port that is no number,
// and command mode still succeeds.
TEST_F(RemoteRuntimeTest, CommandModePrintsTheFinalAnswerOfItsOwnRequest) {
    const auto m = module("127.0.0.2", "12345",
                          "answer Run progress working\nanswer Run event tick\nanswer Run foreign other\n"
                          "answer Run success done\nanswer Refuse fail not now\nanswer Big sized 1200000\n");
    const struct {
        std::vector<std::string> arguments;
        std::string console;
    } cases[] = {
        {{"-m12345", "-cRun"}, "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: done\n"},
        {{"--module=12345", "--command=Run"}, "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: done\n"},
        {{"--command=Refuse", "-mVCI 12345"}, "Module\t\tAddress\nVCI 12345\t127.0.0.2\nFail: not now\n"},
        {{"-m12345", "-cRun", "-p", "abc"}, "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: done\n"},
    };
    for (const auto& c : cases) {
        std::string console;
        EXPECT_EQ(run(c.arguments, console), 0);
        EXPECT_EQ(console, c.console);
    }
    // An answer of several envelopes is printed once, whole.
    std::string console;
    EXPECT_EQ(run({"-m12345", "-cBig"}, console), 0);
    const std::string head = "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: ";
    // The heading, 1200000 characters of value and the closing newline.
    ASSERT_EQ(console.size(), head.size() + 1200000 + 1);
    EXPECT_EQ(console.substr(0, head.size()), head);
    // The first and the last match are the same, so the word is printed once.
    EXPECT_EQ(console.find("Success: "), console.rfind("Success: "));
}

// One simulator plays two modules, 7 and 8. A bare -c names no module and sends GetVersions; each
// module gets its own heading followed by its own answer.
TEST_F(RemoteRuntimeTest, ListModeSendsTheCommandToEveryModule) {
    const auto modules = module("127.0.0.2", "7", "also 127.0.0.3 8\n");
    std::string console;
    EXPECT_EQ(run({"-c"}, console), 0);
    const std::string versions =
        "Success: [{\"date\":\"2026/12/14\",\"name\":\"vorm-sim-vci-module\",\"number\":\"1.0.0\"}]\n";
    EXPECT_EQ(console, "Module\t\tAddress\n7\t127.0.0.2\n" + versions + "Module\t\tAddress\n8\t127.0.0.3\n" + versions);
}

// Error 111 is ECONNREFUSED on Linux: nothing listens at the port the program connects to. The
// other cases connect and then fail while waiting for the answer.
TEST_F(RemoteRuntimeTest, ConnectionFailuresAndSilenceArePrinted) {
    const auto closed = module("127.0.0.2", "1", "port 2000\n");
    const auto m = module("127.0.0.3", "2", "answer Bye drop\nanswer Quiet silence\nanswer Huge oversized\n");
    const struct {
        std::vector<std::string> arguments;
        std::string last;
    } cases[] = {
        {{"-m1", "-cRun"}, "Connect failed error 111\n"},
        {{"-m2", "-cBye"}, "Response error: Remote end closed\n"},
        {{"-m2", "-cHuge"}, "Response error: Invalid length\n"},
        {{"-m2", "-cQuiet"}, "Response timeout\n"},
    };
    for (const auto& c : cases) {
        std::string console;
        // The exit status is 0 even when the request failed, so the console text is what tells the
        // cases apart. Only its end is compared, because the listing comes before it.
        EXPECT_EQ(run(c.arguments, console), 0);
        ASSERT_GE(console.size(), c.last.size());
        EXPECT_EQ(console.substr(console.size() - c.last.size()), c.last) << console;
    }
}

// The answer takes 12 s in all, longer than the 5000 ms a ResponseQueue waits by default, but no
// gap between messages exceeds 4 s. Were the limit on the whole request, it would time out before
// "finished".
TEST_F(RemoteRuntimeTest, ProgressEveryFourSecondsKeepsTheRequestAlive) {
    const auto m = module("127.0.0.2", "12345",
                          "answer Long progress 1\nanswer Long delay 4000\nanswer Long progress 2\n"
                          "answer Long delay 4000\nanswer Long progress 3\nanswer Long delay 4000\n"
                          "answer Long success finished\n");
    std::string console;
    EXPECT_EQ(run({"-m12345", "-cLong"}, console), 0);
    EXPECT_EQ(console, "Module\t\tAddress\n12345\t127.0.0.2\nSuccess: finished\n");
    // Progress is left off the console but must be found in the log.
    EXPECT_NE(logText().find("async response: 3"), std::string::npos) << logText();
}

}  // namespace
