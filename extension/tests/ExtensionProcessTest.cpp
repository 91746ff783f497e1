// End to end: the test extension program spoken to over its real standard input and output.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "extension/Chunker.h"
#include "extension/tests/ExtensionProcess.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"
#include "util/Version.h"

using namespace vormtest;

namespace {

COtxValue id(long long n) { return COtxInt(n, 2); }

std::string text(const COtxValue& response, const char* key) {
    return OTX::GetParameter(response, key, 0).ToString().String();
}

COtxValue value(const COtxValue& response) { return OTX::GetParameter(response, "value", 0); }

bool isResponse(const COtxValue& r, const COtxValue& requestId, const char* type) {
    return OTX::GetParameter(r, "id", 0) == requestId && text(r, "type") == type;
}

// The program ended by itself: no crash, and its last words say that only the main thread was
// left.
void expectCleanExit(ExtensionProcess& p) {
    // ASSERT_EQ leaves only this helper, not the calling test, which goes on with its next line
    // after a failure.
    ASSERT_EQ(p.waitForExit(), 0);
    EXPECT_EQ(p.errorText(), "exit threads=1\n");
}

TEST(ExtensionProgram, GetVersionsAnswersTheRecords) {
    ExtensionProcess p;
    p.request("GetVersions", id(1));
    const COtxValue r = p.finalResponse(id(1));
    EXPECT_EQ(text(r, "response"), "GetVersions");
    EXPECT_EQ(text(r, "type"), "Success");
    const COtxValue versions = COtxList({mapOf({{"name", COtxString("TestExtension")},
                                                {"number", COtxString("1.2.3.4")},
                                                {"date", COtxString("2024/05/06 07:08:09")}}),
                                         mapOf({{"name", COtxString(VormUtil::GetComponentName())},
                                                {"number", COtxString(VormUtil::GetComponentVersion())},
                                                {"date", COtxString(VormUtil::GetComponentDate())}})});
    EXPECT_EQ(value(r), versions);
}

struct FailCase {
    const char* request;
    COtxValue parameters;
    COtxValue expected;
};

TEST(ExtensionProgram, FailuresAnswerFail) {
    const FailCase cases[] = {
        {"NoSuchRequest", COtxValue(), COtxString("Unsupported request: NoSuchRequest")},
        {"Fail", mapOf({{"text", COtxString("runtime failure")}}), COtxString("runtime failure")},
        {"FailOtx", mapOf({{"text", COtxString("library failure")}}), COtxString("library failure")},
        {"FailValue", mapOf({{"value", mapOf({{"code", COtxInt(3, 2)}})}}), mapOf({{"code", COtxInt(3, 2)}})},
        {"FailOther", COtxValue(), COtxString("Unknown exception")},
    };
    ExtensionProcess p;
    long long n = 0;
    // All five requests, ids 1 to 5, go out before the first answer is read. The second loop
    // counts again from 1 and looks each answer up by id, so the order in which the answers arrive
    // does not matter.
    for (const FailCase& c : cases) p.request(c.request, id(++n), c.parameters);
    n = 0;
    for (const FailCase& c : cases) {
        const COtxValue r = p.finalResponse(id(++n));
        EXPECT_EQ(text(r, "response"), c.request);
        EXPECT_EQ(text(r, "type"), "Fail") << c.request;
        EXPECT_EQ(value(r), c.expected) << c.request;
    }
    // The program goes on serving.
    p.request("Echo", id(99), mapOf({{"still", COtxBool(true)}}));
    EXPECT_EQ(value(p.finalResponse(id(99))), mapOf({{"still", COtxBool(true)}}));
    p.closeInput();
    expectCleanExit(p);
}

TEST(ExtensionProgram, ProgressAndEventComeBeforeSuccess) {
    ExtensionProcess p;
    p.request("Progress", COtxString("job-1"));
    const COtxValue last = p.finalResponse(COtxString("job-1"));
    EXPECT_EQ(value(last), COtxString("done"));
    const auto all = p.responses();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(isResponse(all[0], COtxString("job-1"), "Progress"));
    EXPECT_EQ(value(all[0]), COtxString("step 1"));
    // The event belongs to no request: it carries id 0, while the two messages around it carry the
    // request's own id.
    EXPECT_TRUE(isResponse(all[1], id(0), "Event"));
    EXPECT_EQ(text(all[1], "response"), "TestEvent");
    EXPECT_TRUE(isResponse(all[2], COtxString("job-1"), "Success"));
}

TEST(ExtensionProgram, EmptyResultIsAnsweredLaterByTheObject) {
    ExtensionProcess p;
    p.request("Later", id(4));
    const COtxValue r = p.finalResponse(id(4));
    EXPECT_EQ(text(r, "type"), "Success");
    EXPECT_EQ(value(r), COtxString("later"));
    p.closeInput();
    expectCleanExit(p);
    // Counted after the program has ended, so a second answer, such as an empty one sent when the
    // handler returned, would show up here.
    EXPECT_EQ(p.responses().size(), 1u);
}

struct BigCase {
    const char* name;
    std::string unit;
    std::size_t size;  // of the text: its message needs more than five pieces of at most 512 KiB
};

class BigMessages : public ::testing::TestWithParam<BigCase> {};

// Megabytes both ways: no frame reaches the readers' capacity and no piece cuts a character.
TEST_P(BigMessages, RoundTripThroughChunking) {
    std::string payload;
    // The loop can pass the size by at most 13 bytes, one less than either 14-byte unit, which the
    // spare 64 bytes hold without another allocation.
    payload.reserve(GetParam().size + 64);
    while (payload.size() < GetParam().size) payload += GetParam().unit;
    const COtxValue parameters = mapOf({{"text", COtxString(payload)}});

    ExtensionProcess p;
    p.request("Echo", id(1), parameters);
    const COtxValue r = p.finalResponseOfMany(id(1));
    ASSERT_EQ(text(r, "type"), "Success");
    // EXPECT_TRUE rather than EXPECT_EQ keeps megabytes of text out of a failure's output.
    EXPECT_TRUE(value(r) == parameters);
    const WireStats s = p.stats();
    // A message sent in one frame adds nothing to pieces. With pieces of 512 KiB, the 1,500,000
    // bytes of the first case grow to about 3,750,000 and take 8, and the 3,500,000 of the second
    // take 7.
    EXPECT_GT(s.pieces, 5u) << s.pieces;
    EXPECT_LT(s.largestFrame, 1048576u);
    EXPECT_EQ(s.brokenPieces, 0u);
}

INSTANTIATE_TEST_SUITE_P(Payloads, BigMessages,
                         ::testing::Values(
                             // Escaped once in the message, to 2.5 times its size, and again in the
                             // envelope.
                             BigCase{"EscapeHeavy", "\"\\\"\\\\\n\t\x01\x1f/\"\"\\\\", 1'500'000},
                             BigCase{"MultiByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE6\x97\xA5\xD0\xB6",
                                     3'500'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the test sends is cut the same way: every envelope it writes fits the program's reader.
TEST(ExtensionProgram, RequestEnvelopesFitTheReader) {
    // Each 6-byte unit becomes 13 bytes in the message and 18 in the envelope, where the escapes
    // are escaped again. The 3,000,000 bytes thus make a message of about 6,500,000, or 13 pieces
    // of 512 KiB, and a full piece grows to about 726,000 bytes, under the 1,048,576 checked
    // below.
    std::string payload;
    while (payload.size() < 3'000'000) payload += "\"\\\x02\xE2\x82\xAC";
    const COtxValue message =
        COtxString(requestMessage("Echo", id(1), mapOf({{"t", COtxString(payload)}})).ToJSON().String());
    vormextension::Chunker chunker(1, message, vormextension::MaxChunkSize);
    ASSERT_GT(chunker.totalParts(), 5);
    for (int part = 1; part <= chunker.totalParts(); ++part) {
        const COtxValue envelope = chunker.makeChunk(part, chunker.totalParts());
        EXPECT_LT(envelope.ToJSON().String().size(), 1048576u);
        EXPECT_TRUE(isValidUtf8(OTX::GetParameter(envelope, "data", OTX::StringType).String()));
    }
}

struct HostileCase {
    const char* name;
    // Raw bytes for the program's input, headers included, so a case can break the framing itself.
    std::string frames;
    bool serves;        // the program still serves afterwards
    std::size_t fails;  // "Fail" answers with "Unknown" and 0
};

class HostileEnvelopes : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileEnvelopes, AnswerAsSpecified) {
    const HostileCase& c = GetParam();
    ExtensionProcess p;
    p.sendRaw(c.frames);
    if (c.serves) {
        p.request("Echo", COtxString("after"), mapOf({{"ok", COtxBool(true)}}));
        EXPECT_EQ(value(p.finalResponse(COtxString("after"))), mapOf({{"ok", COtxBool(true)}}));
    } else {
        // The receive loop ends: the program shuts down though its input is still open.
        expectCleanExit(p);
    }
    std::size_t fails = 0;
    for (const COtxValue& r : p.responses()) {
        // Input that could not be read as a request has neither a name nor an id to give back,
        // hence "Unknown" and 0.
        if (isResponse(r, id(0), "Fail") && text(r, "response") == "Unknown") {
            ++fails;
            // rfind from position 0 can match only at the start, which makes this a prefix test;
            // what follows the prefix is left open.
            EXPECT_EQ(text(r, "value").rfind("Request exception: ", 0), 0u);
        }
    }
    EXPECT_EQ(fails, c.fails);
}

std::string request(const char* name, long long n) {
    return requestMessage(name, COtxInt(n, 2), mapOf({{"n", COtxInt(n, 2)}})).ToJSON().String();
}

// Each frame opens a new message, ids 1001 upward, with part 1 of 4095, and the rest is not sent,
// so the program is left with count messages half joined. 4095 pieces of 512 KiB announce just
// under 2 GiB.
std::string manyPending(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += frame(envelopeText(1000 + i, 1, 4095, "["));
    return s;
}

// Frames that are not JSON cost one "Fail" each and the program serves on, whereas a broken
// sequence of parts, JSON without the envelope's keys or an over-long header ends the receive loop
// without such an answer. 40 unfinished messages are borne, 65 are not. 2147483648 is one more
// than a signed 32-bit integer holds. In the interleaved case the parts of envelopes 10 and 11
// alternate, so they have to be joined by envelope id.
INSTANTIATE_TEST_SUITE_P(
    Frames, HostileEnvelopes,
    ::testing::Values(
        HostileCase{"NotJson", frame("hello") + frame("{\"unclosed\":"), true, 2},
        HostileCase{"Interleaved",
                    frame(envelopeText(10, 1, 2, request("Echo", 1).substr(0, 9))) +
                        frame(envelopeText(11, 1, 2, request("Echo", 2).substr(0, 5))) +
                        frame(envelopeText(10, 2, 2, request("Echo", 1).substr(9))) +
                        frame(envelopeText(11, 2, 2, request("Echo", 2).substr(5))),
                    true, 0},
        // Partly joined messages of the largest announced size stay cheap.
        HostileCase{"LargestAnnouncedSize", manyPending(40), true, 0},
        HostileCase{"OutOfOrder", frame(envelopeText(1, 2, 2, "]")) + frame(envelopeText(1, 1, 2, "[")), false, 0},
        HostileCase{"Duplicated", frame(envelopeText(1, 1, 3, "[")) + frame(envelopeText(1, 1, 3, "[")), false, 0},
        HostileCase{"Missing", frame(envelopeText(1, 1, 3, "[")) + frame(envelopeText(1, 3, 3, "]")), false, 0},
        HostileCase{"TotalParts2To31", frame(envelopeText(1, 1, 2147483648LL, "[")), false, 0},
        HostileCase{"TooManyPending", manyPending(65), false, 0},
        HostileCase{"JsonWithoutId", frame("{\"request\":\"Echo\"}"), false, 0},
        HostileCase{"TooLong", std::string("\xff\xff\xff\xff", 4), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the size from Linux's /proc, in kB; gives -1 when the file or its VmSize line cannot be
// found, as for a process already gone.
long long vmSizeKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // From "VmSize:   12345 kB", substr(7) drops the label, and stoll skips the blanks and
        // stops at the unit, giving 12345.
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7));
    }
    return -1;
}

TEST(ExtensionProgram, PendingMessagesKeepMemoryBounded) {
    ExtensionProcess p;
    p.request("Echo", id(1));
    ASSERT_EQ(text(p.finalResponse(id(1)), "type"), "Success");
    // Measured after a first request was served, so that what the program maps to serve one is not
    // counted as growth.
    const long long before = vmSizeKb(p.pid());
    // 63 stays below the 65 that end the program in the TooManyPending case.
    p.sendRaw(manyPending(63));
    p.request("Echo", id(2));
    // Input is a stream read in order, so this answer shows that the 63 frames before it were
    // taken in before the size is read again.
    ASSERT_EQ(text(p.finalResponse(id(2)), "type"), "Success");
    const long long after = vmSizeKb(p.pid());
    ASSERT_GT(before, 0);
    // 63 messages that announce 2 GiB each hold no more than the pending limit.
    EXPECT_LT(after - before, 1024LL * 1024);
}

// Four requests run at once; one that blocks holds up nothing; a fifth waits for a free worker.
TEST(ExtensionProgram, FourWorkersServeInParallel) {
    TempDir dir;
    // A "Block" request is held until its gate file is written, so the test decides when each one
    // ends.
    auto gate = [&](int n) { return (dir / ("gate" + std::to_string(n))).string(); };
    auto block = [&](ExtensionProcess& p, int n) { p.request("Block", id(n), mapOf({{"gate", COtxString(gate(n))}})); };
    auto started = [](ExtensionProcess& p, int n) {
        // waitFor gives the message's position in the order of arrival, negative when none came,
        // so positions can be compared below.
        return p.waitFor([n](const COtxValue& r) { return isResponse(r, id(n), "Progress"); });
    };
    ExtensionProcess p;
    block(p, 1);
    ASSERT_GE(started(p, 1), 0);
    p.request("Echo", id(100));
    EXPECT_EQ(text(p.finalResponse(id(100)), "type"), "Success");

    for (int n = 2; n <= 4; ++n) block(p, n);
    // The starts are awaited before request 5 is sent, so that it finds all four workers taken.
    for (int n = 2; n <= 4; ++n) ASSERT_GE(started(p, n), 0);
    // Four ran together.
    EXPECT_GE(p.waitFor([](const COtxValue& r) { return text(r, "type") == "Progress" && value(r) == COtxInt(4, 2); }),
              0);

    block(p, 5);
    // The position that the next message will get: a start of request 5 below it would have come
    // before gate 1 was opened.
    const std::size_t beforeRelease = p.responses().size();
    writeFile(gate(1), "");
    const long done1 = p.waitFor([](const COtxValue& r) { return isResponse(r, id(1), "Success"); });
    const long start5 = started(p, 5);
    ASSERT_GE(done1, 0);
    ASSERT_GE(start5, 0);
    EXPECT_GE(static_cast<std::size_t>(start5), beforeRelease);
    EXPECT_GT(start5, done1);

    for (int n = 2; n <= 5; ++n) writeFile(gate(n), "");
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(value(p.finalResponse(id(n))), COtxString("released"));
    p.closeInput();
    expectCleanExit(p);
}

// Requests that arrive in one write are read ahead together: each is answered, and neither the
// answers before a long request nor its own "Progress" wait for it to end.
TEST(ExtensionProgram, RequestsReadTogetherAreAnsweredWhileALongOneRuns) {
    TempDir dir;
    const std::string gate = (dir / "gate").string();
    ExtensionProcess p;
    std::string burst;
    long long envelope = 1000;
    // Envelope ids run from 1001 and request ids from 1, as they serve different ends: the first
    // joins the parts of a message, the second matches an answer to its request.
    const auto add = [&](const char* name, long long n, const COtxValue& parameters) {
        burst += frame(envelopeText(++envelope, 1, 1, requestMessage(name, id(n), parameters).ToJSON().String()));
    };
    for (long long n = 1; n <= 30; ++n) add("Echo", n, mapOf({{"n", COtxInt(n, 2)}}));
    add("Block", 31, mapOf({{"gate", COtxString(gate)}}));
    add("Echo", 32, mapOf({{"n", COtxInt(32, 2)}}));
    add("Block", 33, mapOf({{"gate", COtxString(gate)}}));
    p.sendRaw(burst);

    for (long long n = 1; n <= 32; ++n) {
        if (n != 31) {
            EXPECT_EQ(value(p.finalResponse(id(n))), mapOf({{"n", COtxInt(n, 2)}}));
        }
    }
    for (long long n : {31, 33}) {
        EXPECT_GE(p.waitFor([n](const COtxValue& r) { return isResponse(r, id(n), "Progress"); }), 0);
    }
    // 31 "Echo" answers, for ids 1 to 30 and 32, and 2 "Progress" messages.
    EXPECT_EQ(p.responses().size(), 33u);  // the blocked two have not answered
    writeFile(gate, "");
    for (long long n : {31, 33}) EXPECT_EQ(value(p.finalResponse(id(n))), COtxString("released"));
    EXPECT_EQ(p.responses().size(), 35u);
    p.closeInput();
    expectCleanExit(p);
}

TEST(ExtensionProgram, EndOfInputEndsTheProgram) {
    ExtensionProcess p;
    p.closeInput();
    expectCleanExit(p);
    EXPECT_TRUE(p.responses().empty());
}

// A wait that ends with the program's output tells, on the harness's standard error, how the
// program ended and what it wrote on its own.
TEST(ExtensionProgram, AnOutputEndedEarlyIsToldWithTheProgramsEnd) {
    const struct {
        const char* name;
        void (*end)(ExtensionProcess&);
        std::vector<std::string> told;
    } cases[] = {
        {"input closed", [](ExtensionProcess& p) { p.closeInput(); }, {"exit status 0", "exit threads=1"}},
        {"killed", [](ExtensionProcess& p) { ::kill(p.pid(), SIGKILL); }, {"signal 9 (Killed)"}},
    };
    for (const auto& c : cases) {
        ExtensionProcess p;
        // GoogleTest allows one capture of standard error at a time, so each round must take its
        // own back before the next begins.
        testing::internal::CaptureStderr();
        // Ending the program first makes the wait below meet the end of the output rather than its
        // deadline.
        c.end(p);
        const bool answered = p.finalResponse(id(1)).Type() != OTX::EmptyType;
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(answered) << c.name;
        EXPECT_NE(told.find("its output ended before the message waited for"), std::string::npos) << c.name << told;
        // SIGKILL cannot be caught, so a killed program has no last words and only the signal is
        // looked for there.
        for (const std::string& part : c.told) EXPECT_NE(told.find(part), std::string::npos) << c.name << told;
    }
}

}  // namespace
