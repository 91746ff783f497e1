/*
 * Runs parseScenario on short scenario texts and compares the resulting fields or the error text,
 * then checks where announcement() places the key. Refusals are detected through failureOf, whose
 * result must differ from "no failure".
 */
#include <gtest/gtest.h>

#include "simulators/SimVciModule/Announcer.h"
#include "simulators/SimVciModule/Scenario.h"
#include "testsupport/TestEnv.h"

using namespace vorm::simvci;

TEST(SimVciScenario, ReadsSettingsAndAnswerSteps) {
    // The key is the largest a uint32_t holds. The "also" line stands after the answers, as
    // settings may come in any order.
    const Scenario s = parseScenario(
        "# a module\naddress 127.0.0.2\nkey 4294967295\nperiod 250\nport 2000\njunk 0 12 2000\n"
        "answer Run progress step one\nanswer Run delay 10\nanswer Run success all done\n"
        "answer Other echo\nanswer Crash reset\nalso 127.0.0.3 7\n");
    EXPECT_EQ(s.address, "127.0.0.2");
    EXPECT_EQ(s.key, 4294967295u);
    EXPECT_EQ(s.periodMillis, 250u);
    EXPECT_EQ(s.port, 2000);
    EXPECT_EQ(s.junkLengths, (std::vector<uint32_t>{0, 12, 2000}));
    EXPECT_FALSE(s.echo);
    ASSERT_EQ(s.further.size(), 1u);
    EXPECT_EQ(s.further[0].address, "127.0.0.3");
    EXPECT_EQ(s.further[0].key, 7u);
    // Three separate lines for Run gather in one list, in line order.
    ASSERT_EQ(s.answers.at("Run").size(), 3u);
    // The argument runs to the end of the line, so its inner blank survives.
    EXPECT_EQ(s.answers.at("Run")[0].argument, "step one");
    EXPECT_EQ(s.answers.at("Run")[2].kind, "success");
    EXPECT_EQ(s.answers.at("Other")[0].kind, "echo");
    EXPECT_EQ(s.answers.at("Crash")[0].kind, "reset");
}

TEST(SimVciScenario, RefusesLinesItCannotRead) {
    // The first text is readable line by line and fails for its missing address. The others begin
    // with a valid address, so it is the second line that is refused; 4294967296 is one above the
    // largest key.
    for (const char* text : {"key 1\n", "address a\nkey 4294967296\n", "address a\nkey -1\n", "address a\nport 70000\n",
                             "address a\nanswer Run jump\n", "address a\nanswer Run delay soon\n",
                             "address a\nanswer Run drop now\n", "address a\nanswer Run reset now\n",
                             "address a\ncolour blue\n"}) {
        EXPECT_NE(vormtest::failureOf([&] { parseScenario(text); }), "no failure") << text;
    }
    // Pins the whole message, including that lines are counted from 1.
    EXPECT_EQ(vormtest::failureOf([] { parseScenario("address a\nanswer Run\n"); }),
              "scenario line 2: answer needs a request and a step");
}

TEST(SimVciScenario, ReadsTheEchoPaceAndHold) {
    const Scenario plain = parseScenario("address a\necho\n");
    EXPECT_TRUE(plain.echo);
    EXPECT_EQ(plain.echoChunk, 512000u);
    EXPECT_EQ(plain.echoPauseMillis, 0u);
    EXPECT_FALSE(plain.echoHold);
    EXPECT_FALSE(plain.echoDeferred);
    EXPECT_TRUE(parseScenario("address a\necho\ndefer\n").echoDeferred);
    const Scenario slow = parseScenario("address a\necho\npace 16384 2\nhold\n");
    EXPECT_EQ(slow.echoChunk, 16384u);
    EXPECT_EQ(slow.echoPauseMillis, 2u);
    EXPECT_TRUE(slow.echoHold);
    // Pace and hold must leave the stall limit at its default.
    EXPECT_EQ(slow.echoStallAfter, UINT64_MAX);
    // 0 is a limit of its own, a stall before the first read, and must not be taken as unset.
    EXPECT_EQ(parseScenario("address a\necho\nstall 0\n").echoStallAfter, 0u);
    EXPECT_EQ(parseScenario("address a\necho\nstall 100000\n").echoStallAfter, 100000u);
    // The values lie just outside the accepted ranges: chunks of 0 and 512001 around 1 to 512000,
    // and a pause of 60001 above 60000. The rest lack a number or give a word instead.
    for (const char* text : {"address a\npace 0 1\n", "address a\npace 512001 1\n", "address a\npace 10\n",
                             "address a\npace 10 60001\n", "address a\nstall\n", "address a\nstall x\n"}) {
        EXPECT_NE(vormtest::failureOf([&] { parseScenario(text); }), "no failure") << text;
    }
}

TEST(SimVciScenario, AnnouncementCarriesTheKeyLittleEndianAtOffsetNine) {
    // 12345 is 0x3039, so the low byte 0x39 comes first, at offset 9, and 0x30 follows.
    const std::vector<uint8_t> bytes = announcement(12345);
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(bytes[9], 0x39);
    EXPECT_EQ(bytes[10], 0x30);
    EXPECT_EQ(bytes[11], 0x00);
    EXPECT_EQ(bytes[12], 0x00);
}
