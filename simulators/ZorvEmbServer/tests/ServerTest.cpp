/*
 * Tests the server at three levels: the scenario, line and request parsers called directly, a
 * server object stepped inside the test, and the built program run as a child process with clients
 * connected over loopback. The process tests read results from three places: the exit status, the
 * reply lines a client receives, and the text in the log or on standard error. Since the child
 * runs on its own schedule, log checks and reconnects retry until a deadline. A timestamp request,
 * 420c, serves throughout as the probe that a connection is still answered.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulators/ZorvEmbServer/Lines.h"
#include "simulators/ZorvEmbServer/Scenario.h"
#include "simulators/ZorvEmbServer/Server.h"
#include "simulators/ZorvEmbServer/tests/ServerSession.h"
#include "testsupport/Loopback.h"
#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;
using zorvemb::parseScenario;

namespace {

// A socket bound to a free loopback port; its port.
int boundSocket(uint16_t& port) {
    // The caller owns the returned descriptor and must close it. The socket is bound but not
    // listening, so a test that needs a listener calls listen itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port stays 0 and the kernel picks a free port when bind runs; getsockname
    // then reads back which one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

using Program = vormtest::ZorvEmbProgram;
using Connection = vormtest::ZorvEmbClient;
using LoggingServer = vormtest::LoggingZorvEmb;

}  // namespace

TEST(ZorvEmbScenario, ReadsEveryDirective) {
    const zorvemb::Scenario s = parseScenario(
        "# comment\n"
        "port 4711\nidle 0x100\nlog /tmp/x.log\nmodule 13400 NOT_READY The VCI\n"
        "object 0x8025 2006 PLUS\ncomparam 0012\nresponse 22f190 62f19041 30\nstatus 0x4318 0xa0\n"
        "fault late 0x4311 2500\nfault close 0x420c\nburst 3000\nduplicate-link\n"
        "event 100 0x4401 1 00\nevent 0 0x4400 0011\n");
    // Numbers are accepted in decimal and in hexadecimal with 0x: "idle 0x100" gives 256 below.
    EXPECT_EQ(s.port, 4711);
    EXPECT_EQ(s.idleMs, 256u);
    EXPECT_EQ(s.moduleType, 13400u);
    // The status word is stored as its numeric code, NOT_READY as 0x8061, and the rest of the line
    // is the name, so "The VCI" keeps its space.
    EXPECT_EQ(s.moduleStatus, 0x8061u);
    EXPECT_EQ(s.moduleName, "The VCI");
    // Objects are keyed by type and name together, and responses by the request's raw bytes:
    // 22f190 becomes {0x22, 0xF1, 0x90}. The optional last number of a response is its delay.
    EXPECT_EQ((s.objects.at({0x8025, "PLUS"})), 2006u);
    EXPECT_EQ(s.responses.at({0x22, 0xF1, 0x90}).delayMs, 30u);
    EXPECT_EQ(s.failures.at(0x4318), 0xA0u);
    EXPECT_EQ(s.faults.count(0x4311), 1u);
    EXPECT_EQ(s.burst, 3000u);
    EXPECT_TRUE(s.duplicateLink);
    ASSERT_EQ(s.events.size(), 2u);
    // Events keep the order of the file. The first has a field "1" between its code and its data,
    // which sets withHandle; the second goes straight from code to data.
    EXPECT_TRUE(s.events[0].withHandle);
    EXPECT_FALSE(s.events[1].withHandle);
}

TEST(ZorvEmbScenario, RefusesBadLinesWithTheirNumber) {
    // Each text has one fault, and the messages are compared whole. Lines count from 1; a missing
    // port belongs to no line, so that message carries no number.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"idle 5\n", "no port"},
        {"port 70000\n", "line 1: port out of range"},
        {"port 1\nmodule 1 AVAIL\n", "line 2: missing module name"},
        {"port 1\nversion 00\n", "line 2: version needs 160 bytes"},
        {"port 1\nresponse 2 62\n", "line 2: not hex: 2"},
        {"port x\n", "line 1: not a number: x"},
        {"port 1\nspeed 9\n", "line 2: unknown directive speed"},
    };
    for (const auto& c : cases) {
        try {
            parseScenario(c.text);
            // Reached only when the bad text is accepted. An exception of a type other than
            // runtime_error leaves the loop and fails the test as well.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
}

TEST(ZorvEmbProgram, ExitsOnATakenPortABadScenarioAndWhenIdle) {
    uint16_t port = 0;
    const int taken = boundSocket(port);
    ::listen(taken, 1);
    // The temporary Program lasts to the end of the statement, so its exit is awaited while the
    // listener still holds the port. Status 1 means the server could not listen.
    EXPECT_EQ(Program("port " + std::to_string(port) + "\n").exitStatus(), 1);
    ::close(taken);
    // Empty text makes Program write no scenario file at all, so this is the missing file; the
    // next line is an unreadable one. Both end with status 2.
    EXPECT_EQ(Program("").exitStatus(), 2);
    EXPECT_EQ(Program("port 1\nbogus\n").exitStatus(), 2);
    // No client ever connects here: the idle time alone ends the program, with status 0.
    EXPECT_EQ(Program("port " + std::to_string(vormtest::freeLoopbackPort()) + "\nidle 50\n").exitStatus(), 0);
}

// The port as the local end of a connection (another program's, made while the server was on its
// way): the server cannot listen on it, and says why where its starter and its log look.
TEST(ZorvEmbProgram, SaysWhyItCannotStart) {
    uint16_t listenerPort = 0;
    const int listener = boundSocket(listenerPort);
    ASSERT_EQ(::listen(listener, 1), 0);
    const uint16_t port = vormtest::freeLoopbackPort();
    // Bound to the port under test but never listening; it takes that port as the near end of an
    // outgoing connection. The connect completes through the listener's backlog, with no accept
    // needed.
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = vormtest::loopbackAddress(port);
    ASSERT_EQ(::bind(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address is reused for the far end: same loopback host, with the listener's port in place
    // of the local one.
    address.sin_port = htons(listenerPort);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    vormtest::TempDir temp;
    const std::string taken = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use";
    const struct {
        std::string scenario;
        int status;
        std::string said;
    } cases[] = {
        {"port " + std::to_string(port) + "\nlog " + (temp / "server.log").string() + "\n", 1, taken},
        {"", 2, "ZORV_EMB.scenario"},
        {"port 1\nbogus\n", 2, "ZORV_EMB.scenario: line 2: unknown directive bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Opening the error file truncates it, so each case reads only its own message. It is read
        // after exitStatus, when the program has finished writing.
        Program program(c.scenario, temp / "stderr.txt");
        EXPECT_EQ(program.exitStatus(), c.status);
        const std::string said = vormtest::readFile(temp / "stderr.txt");
        EXPECT_EQ(said.rfind("ZORV_EMB: ", 0), 0u) << said;
        // The added line feed requires the expected text to end its line, so trailing words would
        // fail the case.
        EXPECT_NE(said.find(c.said + "\n"), std::string::npos) << said;
    }
    // The log lies in the test's own folder, not in the program's, so it outlives the Program of
    // the first case.
    EXPECT_NE(vormtest::readFile(temp / "server.log").find("ZORV_EMB: " + taken + "\n"), std::string::npos);
    ::close(connection);
    ::close(listener);
}

// The idle time runs out while a client's connection waits to be accepted (its connect has
// returned): that client is served, not reset by the server's end. The server runs here one step
// at a time, so the connection surely waits when the idle time is over.
TEST(ZorvEmbProgram, AConnectionWaitingWhenTheIdleTimeEndsIsServed) {
    const uint16_t port = vormtest::freeLoopbackPort();
    // With an idle time of 0 the server may end as soon as it has no client, which leaves the
    // waiting connection as the one thing that can keep it going.
    zorvemb::Server server(parseScenario("port " + std::to_string(port) + "\nidle 0\n"));
    ASSERT_TRUE(server.listen());
    // Steps the server until the client has the reply to a timestamp request.
    const auto answered = [&](Connection& client) {
        // Connection::answers() cannot be used here: it would block in poll while nobody steps the
        // server, which runs on this same thread.
        if (!client.send("SIMU,420c,01000000\n")) return false;
        std::string received;
        return vormtest::waitFor([&] {
            server.step(10);
            char buffer[256];
            // MSG_DONTWAIT returns control to the stepping loop when nothing has arrived. The text
            // is gathered across steps because a reply may come in pieces.
            for (ssize_t n; (n = ::recv(client.fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
            return received.find("S,420c,00") != std::string::npos;
        });
    };
    {
        Connection first(port);
        ASSERT_TRUE(answered(first));
    }
    // Once the first client has gone the server is idle at once: its next step would be its end.
    ASSERT_TRUE(vormtest::waitFor([&] { return !server.step(10); }));
    // The connect returns once the kernel has queued the connection, before the server accepts it.
    // No step may come between this line and the next, or the connection would no longer be
    // waiting.
    Connection second(port);
    EXPECT_TRUE(server.step(0)) << "the server ends with a connection waiting";
    EXPECT_TRUE(answered(second));
}

TEST(ZorvEmbLines, ReaderCutsLinesAndDropsThoseOverTheCap) {
    zorvemb::LineReader reader;
    std::string line;
    // The second line is cut after "SIMU,42". The reader must hold that part, report Nothing, and
    // join it to the "0c" of the next add.
    reader.add("SIMU,4200\nSIMU,42");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Line);
    EXPECT_EQ(line, "SIMU,4200");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Nothing);
    reader.add("0c\n");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Line);
    EXPECT_EQ(line, "SIMU,420c");
    // A line over the cap is reported once, whether its end came with it or comes later; what
    // follows its line feed is read again.
    reader.add(std::string(zorvemb::MaxLineBytes + 1, 'a'));
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::TooLong);
    // Still the same unfinished line, already reported as TooLong, so these bytes are discarded
    // with no second report.
    reader.add(std::string(3 * zorvemb::MaxLineBytes, 'b'));
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Nothing);
    // One add holds the tail of the dropped line, a good line, a complete line over the cap and
    // another good one. The results must come in that order.
    reader.add("bbb\nSIMU,4210\n" + std::string(zorvemb::MaxLineBytes + 1, 'c') + "\nSIMU,4211\n");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Line);
    EXPECT_EQ(line, "SIMU,4210");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::TooLong);
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Line);
    EXPECT_EQ(line, "SIMU,4211");
    EXPECT_EQ(reader.next(line), zorvemb::LineReader::Got::Nothing);
}

TEST(ZorvEmbLines, ParsesTheLibrarysRequestsAndRefusesOthers) {
    std::string error;
    const auto general = zorvemb::parseRequest("SIMU,4209,01000000", error);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->code, 0x4209u);
    EXPECT_FALSE(general->onLink);
    EXPECT_EQ(general->payload, (zorvemb::Bytes{1, 0, 0, 0}));
    const auto link = zorvemb::parseRequest("SIMU,4316,00000012,01000000", error);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->onLink);
    // The handle is read as hexadecimal, so 00000012 is 18. It is kept apart from the payload,
    // which holds just the four bytes after it.
    EXPECT_EQ(link->hCLL, 0x12u);
    EXPECT_EQ(link->payload.size(), 4u);
    // The payload may be left out, with or without a link handle; for a link request such as 4316
    // the handle may not.
    ASSERT_TRUE(zorvemb::parseRequest("SIMU,4200", error));
    ASSERT_TRUE(zorvemb::parseRequest("SIMU,430f,00000010", error));

    // The last case has 2 * 65535 + 2 digits, which make 65536 bytes, one more than the limit.
    const struct {
        std::string line;
        const char* error;
    } refused[] = {
        {"", "not a request"},
        {"S,4200", "not a request"},
        {"SIMU,", "bad command code"},
        {"SIMU,x200", "bad command code"},
        {"SIMU,123456789", "bad command code"},
        {"SIMU,4316", "bad link handle"},
        {"SIMU,4316,,01000000", "bad link handle"},
        {"SIMU,4210,0", "payload not hexadecimal"},
        {"SIMU,4210,0g", "payload not hexadecimal"},
        {"SIMU,4210,00,00", "too many fields"},
        {"SIMU,4210," + std::string(2 * zorvemb::MaxPayloadBytes + 2, '0'), "payload over 65535 bytes"},
    };
    for (const auto& c : refused) {
        // Cleared so that a message left by the previous case cannot pass for this one.
        error.clear();
        EXPECT_FALSE(zorvemb::parseRequest(c.line, error)) << c.line.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.line.substr(0, 40);
    }
}

TEST(ZorvEmbProgram, RefusesBadLinesWithANoteAndKeepsAnswering) {
    LoggingServer server;
    Connection client(server.port);
    // A connected link 0x10, so that ComPrimitives reach their decoder.
    ASSERT_TRUE(client.send("SIMU,4209,01000000\nSIMU,420d,01000000\nSIMU,4316,00000010,01000000\n"));
    ASSERT_EQ(client.linesUntil("S,4316,").back(), "S,4316,10,0000000000");
    // The status event is consumed here; left unread, it would add a line to the first case below
    // and break its count.
    ASSERT_EQ(client.linesUntil("S,4402,").size(), 1u);  // the link's status

    // A well-formed request whose contents do not decode gets an error reply, while a line that
    // cannot be parsed gets none; both leave a note. Counts are little-endian: f8ffffff is
    // 0xFFFFFFF8, or 4294967288. Unprintable bytes appear in the note as question marks.
    const struct {
        std::string line;
        const char* answer;  // nullptr: none
        std::string note;
    } cases[] = {
        // A CoP data size beyond the payload (it once wrapped around and aborted the server).
        {"SIMU,4313,00000010,0100000004800000f8ffffff22f1900100000000", "S,4313,10,0150000000",
         "request 4313 refused: CoP data of 4294967288 bytes in 20 bytes"},
        // A resource count beyond the payload (it once made the server loop 4 billion times).
        {"SIMU,4211,ffffffff", "S,4211,0150000000", "request 4211 refused: 4294967295 resources in 4 bytes"},
        {"SIMU,4211,0200000001000000", "S,4211,0150000000", "request 4211 refused: 2 resources in 8 bytes"},
        {"SIMU,4210,0g", nullptr, "line refused (payload not hexadecimal): SIMU,4210,0g"},
        {"HELLO\x01\xff", nullptr, "line refused (not a request): HELLO??"},
        {"SIMU,4316", nullptr, "line refused (bad link handle): SIMU,4316"},
        {"SIMU,4210," + std::string(zorvemb::MaxLineBytes, '0'), nullptr, "line over 132094 bytes dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        // The timestamp request marks the end of the case: its reply comes after any answer to the
        // bad line, so one line instead of two proves silence without waiting for a timeout.
        ASSERT_TRUE(client.send(c.line + "\nSIMU,420c,01000000\n"));
        const std::vector<std::string> lines = client.linesUntil("S,420c,");
        ASSERT_EQ(lines.size(), c.answer ? 2u : 1u) << (lines.empty() ? "" : lines.front());
        if (c.answer) {
            EXPECT_EQ(lines.front(), c.answer);
        }
        EXPECT_EQ(lines.back().rfind("S,420c,00", 0), 0u) << lines.back();
        EXPECT_TRUE(server.logs(c.note)) << server.log().substr(0, 2000);
    }
    // The refused lines are not in the log of received lines; the good ones are.
    EXPECT_EQ(server.log().find("\nSIMU,4210,0g\n"), std::string::npos);
    EXPECT_NE(server.log().find("SIMU,420c,01000000\n"), std::string::npos);
    // A valid resource status is answered.
    ASSERT_TRUE(client.send("SIMU,4211,010000000100000002000000\n"));
    // Here the count of 1 is followed by eight bytes, enough for one resource; above, a count of 2
    // with only four bytes after it was refused.
    EXPECT_EQ(client.linesUntil("S,4211,").back(), "S,4211,000000000000000000");
}

TEST(ZorvEmbProgram, AClientThatStopsReadingIsDroppedWhileTheOthersKeepTheirAnswers) {
    LoggingServer server;
    Connection reader(server.port);
    Connection stalled(server.port);
    ASSERT_TRUE(reader.answers());
    // The stalled client asks for versions (160 bytes each) and never reads an answer.
    std::string requests;
    for (int i = 0; i < 1000; ++i) requests += "SIMU,4210,01000000\n";
    bool dropped = false;
    // At 160 bytes or more an answer, some 26000 must pile up beyond what the socket buffers take
    // before the 4194304-byte limit is passed, hence many rounds of up to 1000 requests.
    for (int round = 0; round < 5000 && !dropped; ++round) {
        for (std::size_t at = 0; at < requests.size();) {
            // MSG_DONTWAIT keeps a full send buffer from blocking the test, and MSG_NOSIGNAL turns
            // a closed connection into an error instead of a fatal SIGPIPE.
            const ssize_t n = ::send(stalled.fd(), requests.data() + at, requests.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
                continue;
            }
            // A full buffer or an interrupted call just ends the round; any other error means the
            // server has closed the connection.
            dropped = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            break;
        }
        // Asked in each round, so the other client is checked while the backlog grows and not just
        // after the drop.
        ASSERT_TRUE(reader.answers()) << "round " << round;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(server.logs(": dropped: more than 4194304 bytes wait to go out to it"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(reader.answers());
}

TEST(ZorvEmbProgram, ClosesConnectionsBeyondItsLimitWithANote) {
    LoggingServer server;
    std::vector<std::unique_ptr<Connection>> served;
    for (std::size_t i = 0; i < 64; ++i) {
        served.push_back(std::make_unique<Connection>(server.port));
        // Waiting for an answer proves this client is being served before the next connects, so
        // the count is exactly 64 at the end of the loop.
        ASSERT_TRUE(served.back()->answers()) << i;
    }
    // The connect itself succeeds, since the kernel completes it before the server decides; the
    // refusal shows only when the request goes unanswered.
    Connection refused(server.port);
    EXPECT_FALSE(refused.answers());
    EXPECT_TRUE(server.logs(": connection closed: 64 clients are served already"));
    // Once one goes, another is served.
    served.pop_back();
    // The server may not have noticed the departure yet, so each try opens a new connection. The
    // temporary closes after its try and does not keep the freed place.
    EXPECT_TRUE(vormtest::waitFor([&] { return Connection(server.port).answers(); }));
    for (const auto& client : served) EXPECT_TRUE(client->answers());
}
