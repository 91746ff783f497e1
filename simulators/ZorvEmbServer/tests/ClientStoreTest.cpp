// What a client keeps on the server (its links with their ComParams and tables, its repeating
// ComPrimitives) is its own, bounded, and ends with its connection; refused lines and requests
// give at most one note a second for each client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "simulators/ZorvEmbServer/NoteLimiter.h"
#include "simulators/ZorvEmbServer/Scenario.h"
#include "simulators/ZorvEmbServer/Server.h"
#include "simulators/ZorvEmbServer/tests/ServerSession.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::ZorvEmbClient;
using vormtest::ZorvEmbProgram;

// A 32-bit word as the payloads carry it: little-endian, in hexadecimal.
std::string le32(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF,
                  value >> 24);
    return text;
}

std::string handle(uint32_t hCLL) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hCLL);
    return text;
}

// SetComParam of a ComParam item that the server keeps as `kept` bytes (item type, id, data type,
// class, then the value).
std::string setComParam(uint32_t hCLL, uint32_t id, std::size_t kept) {
    return "SIMU,4312," + handle(hCLL) + ",01000000" + le32(0x1500) + le32(id) + le32(0x107) + le32(1) +
           std::string(2 * (kept - 16), 'a') + "\n";
}

std::string getComParam(uint32_t hCLL, uint32_t id) {
    return "SIMU,4311," + handle(hCLL) + ",01000000" + le32(id) + "\n";
}

// The reply of a link command: its status and data, after "S,<code>,<handle>,".
std::string replyPayload(const std::string& reply) {
    const std::size_t comma = reply.find(',', reply.find(',', 2) + 1);
    return comma == std::string::npos ? std::string() : reply.substr(comma + 1);
}
constexpr const char* Taken = "0000000000";
constexpr const char* Refused = "0150000000";      // PDU_ERR_INVALID_PARAMETERS
constexpr const char* NoSuchLink = "0160000000";   // PDU_ERR_INVALID_HANDLE
constexpr const char* NoSuchParam = "0163000000";  // PDU_ERR_COMPARAM_NOT_SUPPORTED

// Connects module 1 and creates a link; its handle, 0 when that failed.
uint32_t openLink(ZorvEmbClient& client) {
    if (!client.send("SIMU,4209,01000000\nSIMU,420d,01000000\n")) return 0;
    const std::string reply = client.reply("S,420d,");
    if (reply.size() != 25 || reply.compare(7, 10, Taken) != 0) return 0;
    return static_cast<uint32_t>(std::stoul(reply.substr(23, 2) + reply.substr(21, 2) + reply.substr(19, 2) +
                                            reply.substr(17, 2), nullptr, 16));
}

// The refusal notes of a log that contain text, each counting the notes it stands for.
std::size_t refusalsNoted(const std::string& log, const std::string& text, std::size_t* lines = nullptr) {
    static const std::regex count(R"(\(the last of (\d+) within a second\)$)");
    std::size_t total = 0, found = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        if (line.find(text) == std::string::npos) continue;
        ++found;
        std::smatch match;
        total += std::regex_search(line, match, count) ? std::stoul(match[1]) : 1;
    }
    if (lines) *lines = found;
    return total;
}

// Sends SetComParams of kept bytes each under new ids from firstId on, in batches, and reads
// every reply; the replies' payloads.
std::vector<std::string> storeValues(ZorvEmbClient& client, uint32_t hCLL, uint32_t firstId, std::size_t count,
                                     std::size_t kept) {
    std::vector<std::string> replies;
    constexpr std::size_t Batch = 32;
    for (std::size_t at = 0; at < count; at += Batch) {
        std::string lines;
        const std::size_t n = std::min(Batch, count - at);
        for (std::size_t i = 0; i < n; ++i) lines += setComParam(hCLL, firstId + static_cast<uint32_t>(at + i), kept);
        if (!client.send(lines)) return replies;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string reply = client.reply("S,4312,");
            if (reply.empty()) return replies;
            replies.push_back(replyPayload(reply));
        }
    }
    return replies;
}

constexpr std::size_t ValueKept = 65000;  // a value of about the most a line carries

TEST(ZorvEmbStore, AClientStoringTwiceItsBoundIsRefusedPastTheBoundAndTheServerStaysSmall) {
    vormtest::TempDir temp;
    const uint16_t port = vormtest::freeLoopbackPort();
    ZorvEmbProgram server("port " + std::to_string(port) + "\nidle 500\n", temp / "notes.txt");
    ZorvEmbClient client(port);
    const uint32_t hCLL = openLink(client);
    ASSERT_NE(hCLL, 0u);
    ASSERT_GT(server.memoryKb("VmRSS"), 0);
    const auto start = std::chrono::steady_clock::now();

    constexpr std::size_t Count = (32 << 20) / ValueKept;
    const std::vector<std::string> replies = storeValues(client, hCLL, 1, Count, ValueKept);
    ASSERT_EQ(replies.size(), Count);
    // Taken up to the bound, refused from there on.
    const std::size_t taken = std::find(replies.begin(), replies.end(), Refused) - replies.begin();
    EXPECT_EQ(taken, (zorvemb::MaxStoredBytes - zorvemb::LinkBytes) / (ValueKept + zorvemb::EntryBytes));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), Taken), static_cast<long>(taken));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), Refused), static_cast<long>(Count - taken));
    EXPECT_LT(server.memoryKb("VmHWM"), 100'000);  // kB, at its peak

    // What was taken stays; a refused value was not kept; the client is still served.
    ASSERT_TRUE(client.send(getComParam(hCLL, 1)));
    EXPECT_EQ(replyPayload(client.reply("S,4311,")).size(), 2 * (5 + ValueKept));
    ASSERT_TRUE(client.send(getComParam(hCLL, static_cast<uint32_t>(Count))));
    EXPECT_EQ(replyPayload(client.reply("S,4311,")).substr(0, 10), NoSuchParam);
    EXPECT_TRUE(client.answers());
    // One note for each second of refusals, with the count of the refusals it stands for.
    const auto notes = [&] { return vormtest::readFile(temp / "notes.txt"); };
    EXPECT_TRUE(vormtest::waitFor([&] { return refusalsNoted(notes(), "request 4312 refused: ") == Count - taken; }))
        << notes();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::size_t lines = 0;
    refusalsNoted(notes(), "request 4312 refused: the client would keep more than 16777216 bytes", &lines);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<std::size_t>(seconds.count()) + 2) << notes();
}

TEST(ZorvEmbStore, AClientsLinksAreItsOwnAndEndWithItsConnection) {
    vormtest::LoggingZorvEmb server;
    auto first = std::make_unique<ZorvEmbClient>(server.port);
    const uint32_t hCLL = openLink(*first);
    ASSERT_NE(hCLL, 0u);
    ASSERT_TRUE(first->send(setComParam(hCLL, 77, 20) + "SIMU,4310," + handle(hCLL) + ",010000000017000001000000\n"));
    EXPECT_EQ(replyPayload(first->reply("S,4312,")), Taken);
    EXPECT_EQ(replyPayload(first->reply("S,4310,")), Taken);

    // Another client neither reads, changes nor destroys them.
    ZorvEmbClient second(server.port);
    for (const std::string& request :
         {getComParam(hCLL, 77), setComParam(hCLL, 77, 20), "SIMU,4315," + handle(hCLL) + ",01000000\n"}) {
        ASSERT_TRUE(second.send(request));
        EXPECT_EQ(replyPayload(second.reply("S," + request.substr(5, 4) + ",")), NoSuchLink) << request;
    }
    ASSERT_TRUE(first->send(getComParam(hCLL, 77)));
    // The server's hexadecimal digits are upper-case.
    EXPECT_EQ(replyPayload(first->reply("S,4311,")), "0000000000001500004D0000000701000001000000AAAAAAAA");
    first.reset();

    // Clients that fill their links and leave, one after the other: what each kept is freed.
    const long long startKb = server.program.memoryKb("VmRSS");
    constexpr std::size_t Rounds = 4;
    constexpr std::size_t Values = (zorvemb::MaxStoredBytes - zorvemb::LinkBytes) / (ValueKept + zorvemb::EntryBytes);
    for (std::size_t round = 0; round < Rounds; ++round) {
        ZorvEmbClient client(server.port);
        const uint32_t link = openLink(client);
        ASSERT_NE(link, 0u);
        const std::vector<std::string> replies = storeValues(client, link, 1, Values, ValueKept);
        ASSERT_EQ(std::count(replies.begin(), replies.end(), Taken), static_cast<long>(Values)) << round;
    }
    // Four clients kept about 64 MB in all, one after the other.
    EXPECT_LT(server.program.memoryKb("VmHWM") - startKb, 48 * 1024);
    EXPECT_TRUE(ZorvEmbClient(server.port).answers());
}

TEST(ZorvEmbStore, RefusedLinesGiveEachClientOneNoteASecondWithACount) {
    vormtest::LoggingZorvEmb server;
    ZorvEmbClient flooding(server.port), other(server.port);
    const auto start = std::chrono::steady_clock::now();
    constexpr std::size_t Count = 20000;
    std::string lines;
    for (std::size_t i = 0; i < Count; ++i) lines += "HELLO " + std::to_string(i) + "\n";
    ASSERT_TRUE(flooding.send(lines));
    ASSERT_TRUE(flooding.answers());
    // The other client's first refusal is noted at once, whatever the first one sent.
    ASSERT_TRUE(other.send("BAD\n"));
    ASSERT_TRUE(other.answers());
    EXPECT_NE(server.log().find("line refused (not a request): BAD\n"), std::string::npos) << server.log();
    // Every refused line is counted, the last one shown.
    ASSERT_TRUE(vormtest::waitFor(
        [&] { return refusalsNoted(server.log(), "line refused (not a request): HELLO ") == Count; }))
        << server.log();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::size_t noted = 0;
    refusalsNoted(server.log(), "line refused (not a request): HELLO ", &noted);
    EXPECT_LE(noted, static_cast<std::size_t>(seconds.count()) + 2);
    EXPECT_NE(server.log().find("line refused (not a request): HELLO " + std::to_string(Count - 1)), std::string::npos);
}

TEST(ZorvEmbNotes, OneNoteASecondTheOthersHeldAndCounted) {
    using Clock = zorvemb::NoteLimiter::Clock;
    const Clock::time_point t0 = Clock::now();
    const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    zorvemb::NoteLimiter limiter;
    EXPECT_EQ(limiter.due(at(0)), std::nullopt);
    EXPECT_EQ(limiter.dueAt(), Clock::time_point::max());
    EXPECT_EQ(limiter.note("a", at(0)), "a");
    EXPECT_EQ(limiter.note("b", at(999)), std::nullopt);
    EXPECT_EQ(limiter.dueAt(), at(1000));
    EXPECT_EQ(limiter.due(at(999)), std::nullopt);
    EXPECT_EQ(limiter.due(at(1000)), "b");  // one held: shown as it is
    // A held note is written after the second, with the count; a note in the second after it waits.
    EXPECT_EQ(limiter.note("c", at(1500)), std::nullopt);
    EXPECT_EQ(limiter.note("d", at(2100)), std::nullopt);  // the held one goes first
    EXPECT_EQ(limiter.due(at(2100)), "d (the last of 2 within a second)");
    EXPECT_EQ(limiter.note("e", at(3099)), std::nullopt);
    EXPECT_EQ(limiter.note("f", at(3100)), std::nullopt);
    EXPECT_EQ(limiter.due(at(3100), true), "f (the last of 2 within a second)");
    // Quiet for a second: at once again.
    EXPECT_EQ(limiter.note("g", at(4100)), "g");
}

// A server in this process serving one end of a socket pair.
class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        server_.adopt(pair_[0]);
    }
    void TearDown() override { ::close(pair_[1]); }
    // The reply payload of one request line (its events are passed over).
    std::string ask(const std::string& line) {
        server_.feed(pair_[0], line);
        const std::string head = "S," + line.substr(5, 4) + ",";
        for (int round = 0; round < 100; ++round) {
            char chunk[65536];
            for (ssize_t n; (n = ::recv(pair_[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
                received_.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = received_.find("\r\n")) != std::string::npos;) {
                const std::string reply = received_.substr(0, end);
                received_.erase(0, end + 2);
                if (reply.rfind(head, 0) != 0) continue;
                return head[3] == '3' ? replyPayload(reply) : reply.substr(head.size());  // link commands name the link
            }
            server_.step(0);
        }
        return "no reply";
    }

    vormtest::TempDir temp_;
    zorvemb::Server server_{zorvemb::parseScenario("port 1\nlog " + (temp_ / "server.log").string() + "\n")};
    int pair_[2] = {-1, -1};
    std::string received_;
};

TEST_F(InProcess, TheBoundTakesWhatFitsExactlyAndRefusesAByteMore) {
    ASSERT_EQ(ask("SIMU,4209,01000000\n"), Taken);
    ASSERT_EQ(ask("SIMU,420d,01000000\n"), std::string(Taken) + le32(0x10));
    // 255 values that count 64 KiB each, and one that fills the bound to its last byte.
    constexpr std::size_t Kept = 65536 - zorvemb::EntryBytes;
    constexpr std::size_t Last = zorvemb::MaxStoredBytes - zorvemb::LinkBytes - 255 * 65536 - zorvemb::EntryBytes;
    for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(ask(setComParam(0x10, id, Kept)), Taken) << id;
    ASSERT_EQ(ask(setComParam(0x10, 256, Last)), Taken);

    const struct {
        std::string line;
        const char* status;
    } full[] = {
        {setComParam(0x10, 257, 16), Refused},    // a new value of the least size
        {setComParam(0x10, 1, Kept + 1), Refused}, // a byte more in place of one
        {"SIMU,4310,00000010,0100000000\n", Refused},  // a table of one byte
        {"SIMU,420d,01000000\n", Refused},             // a further link
        {setComParam(0x10, 1, Kept - 1), Taken},       // a byte less...
        {setComParam(0x10, 2, Kept + 1), Taken},       // ...lets another grow by one
        {setComParam(0x10, 3, Kept + 1), Refused},
    };
    for (const auto& c : full) EXPECT_EQ(ask(c.line).substr(0, 10), c.status) << c.line.substr(0, 40);
    EXPECT_EQ(ask(getComParam(0x10, 257)), NoSuchParam);
    EXPECT_EQ(ask(getComParam(0x10, 3)).size(), 2 * (5 + Kept));  // the refused value left it as it was

    // A repeating ComPrimitive keeps its request while it runs: refused at the bound.
    ASSERT_EQ(ask("SIMU,4316,00000010,01000000\n"), Taken);
    const std::string cyclic = "SIMU,4313,00000010,01000000" + le32(0x8004) + le32(2) + "3e00" + "00" + le32(0) +
                               le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(7) + "\n";
    EXPECT_EQ(ask(cyclic), Refused);
    ASSERT_EQ(ask(setComParam(0x10, 256, 16)), Taken);
    EXPECT_EQ(ask(cyclic).substr(0, 10), Taken);
    EXPECT_EQ(ask(setComParam(0x10, 256, Last)), Refused);
    ASSERT_EQ(ask("SIMU,4317,00000010,01000000\n"), Taken);  // the disconnect ends it and frees its request
    EXPECT_EQ(ask(setComParam(0x10, 256, Last)), Taken);

    // Destroying the link frees all it kept (the refused creation took handle 0x11).
    ASSERT_EQ(ask("SIMU,4315,00000010,01000000\n"), Taken);
    ASSERT_EQ(ask("SIMU,420d,01000000\n"), std::string(Taken) + le32(0x12));
    for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(ask(setComParam(0x12, id, Kept)), Taken) << id;
}

}  // namespace
