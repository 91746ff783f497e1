// Mirror mode: the library forwards to the simulated D-PDU API and writes its mirror lines to a
// listener, a fixture thread on 127.0.0.1 that collects lines and answers nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/SpyClient.h"
#include "pduapi/tests/LibraryFolder.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"

using vorm::pdu::PduFunctions;
using zorvtest::LibraryFolder;

namespace {

// Accepts clients one after another on its own thread and gathers what they send into one string.
// The thread and the test body share text_ and the counters, so both sides take lock_ around them.
// A client is read until it disconnects before the next is accepted, so text from two connections
// never interleaves.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // sin_port stays 0 from the value initialisation, which lets the kernel pick a free port;
        // getsockname then reads it back so that the test can put it in the ini text.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 4);
        // The thread starts in the constructor body, once the socket is listening and all members
        // exist. An initialiser for thread_ would run before lock_, text_ and the counters, which
        // are declared after it and used by the lambda.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                {
                    std::lock_guard held(lock_);
                    ++connections_;
                }
                char buffer[4096];
                // recv returns 0 when the peer closes and a negative value on error; both end this
                // client. TCP keeps no line boundaries, so one mirror line may arrive in several
                // chunks and is whole again only in text_.
                for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                    std::lock_guard held(lock_);
                    text_.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(client);
                // Counted after the last chunk was appended, so a test that sees closed() rise can
                // read the complete text of that connection.
                std::lock_guard held(lock_);
                ++closed_;
            }
        });
    }
    ~Listener() { stop(); }
    // shutdown wakes the thread blocked in accept, which then fails and ends the loop. A client
    // still connected keeps the thread in recv, so join waits until that client closes. The fd_
    // check makes a second call return at once, as happens when a test calls stop() and the
    // destructor follows; joining twice would throw.
    void stop() {
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    std::string text() {
        std::lock_guard held(lock_);
        return text_;
    }
    int closed() {
        std::lock_guard held(lock_);
        return closed_;
    }
    // Polls because the lines arrive on another thread. Each try takes a fresh copy through
    // text(), which locks by itself; holding lock_ here as well would deadlock, since std::mutex
    // is not recursive.
    bool waitForText(const std::string& part) {
        return vormtest::waitFor([&] { return text().find(part) != std::string::npos; });
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::string text_;
    int connections_ = 0;
    int closed_ = 0;
};

class Mirror : public ::testing::Test {
protected:
    // The scenario gives the simulator a module 1 and the answer 59 02 ff to the request 19 02,
    // which the first test sends and expects back in a result line.
    void SetUp() override { simpdutest::writeScenario(scenario_, "module 1 1 AVAIL Alpha\nresponse 1902 5902ff\n"); }
    std::string ini(uint16_t port) const {
        return "[Config]\nMode=2\nPort=" + std::to_string(port) + "\n[D-PDU_API]\nTarget_Dll=SimPDU.dll\n";
    }
    // The options are built in a local string because PDUConstruct takes a mutable char pointer,
    // which data() of a non-const string supplies.
    T_PDU_ERROR construct(const PduFunctions& f) {
        std::string options = "scenario='" + scenario_.string() + "'";
        return f.PDUConstruct(options.data(), nullptr);
    }
    vormtest::TempDir temp_;
    // Initialised from temp_, so it must stay declared after it.
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
};

}  // namespace

TEST_F(Mirror, TheMainCallsBecomeLines) {
    // Declared before the folder in these tests, so that the library is torn down first and the
    // listener's join does not wait for a connection the library still holds.
    Listener listener;
    LibraryFolder folder(ini(listener.port()));
    const PduFunctions& f = folder.pdu();
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
    UNUM32 hi = 0, low = 0, bus = 0, protocol = 0;
    char hiName[] = "HI", lowName[] = "LOW", busName[] = "ISO_11898_2_DWCAN",
         protocolName[] = "ISO_15765_3_on_ISO_15765_2";
    ASSERT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, hiName, &hi), PDU_STATUS_NOERROR);
    f.PDUGetObjectId(PDU_OBJT_PINTYPE, lowName, &low);
    f.PDUGetObjectId(PDU_OBJT_BUSTYPE, busName, &bus);
    f.PDUGetObjectId(PDU_OBJT_PROTOCOL, protocolName, &protocol);
    // Each pin is given as number, then type, while the expected line has the type first: 03000000
    // 06000000 is HI on pin 6, and 04000000 0e000000 is LOW on pin 14.
    PDU_PIN_DATA pins[] = {{6, hi}, {14, low}};
    PDU_RSC_DATA resource{bus, protocol, 2, pins};
    UNUM32 hCLL = 0, second = 0;
    ASSERT_EQ(f.PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    // Without resource data the resource identifier 1 selects the link. The expected lines differ
    // in the byte after the first eight: 00 is followed by the bus, protocol and pin data, 01 by
    // the identifier alone.
    ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &second, nullptr), PDU_STATUS_NOERROR);
    UNUM32 value = 0x96;
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &value};
    ASSERT_EQ(f.PDUSetComParam(1, hCLL, &param), PDU_STATUS_NOERROR);
    UNUM8 small = 5;
    PDU_PARAM_ITEM byte{PDU_IT_PARAM, 13, PDU_PT_UNUM8, PDU_PC_TIMING, &small};
    ASSERT_EQ(f.PDUSetComParam(1, hCLL, &byte), PDU_STATUS_NOERROR);
    UNUM8 raw[] = {0xAB, 0xCD};
    // Room for 4 bytes with 2 in use. The line carries both numbers but only the used bytes:
    // 04000000 02000000 abcd.
    PDU_PARAM_BYTEFIELD_DATA field{4, 2, raw};
    PDU_PARAM_ITEM bytes{PDU_IT_PARAM, 150, PDU_PT_BYTEFIELD, PDU_PC_COM, &field};
    ASSERT_EQ(f.PDUSetComParam(1, hCLL, &bytes), PDU_STATUS_NOERROR);
    PDU_PARAM_ITEM* got = nullptr;
    ASSERT_EQ(f.PDUGetComParam(1, hCLL, 12, &got), PDU_STATUS_NOERROR);
    f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(got));
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, 99, &got), PDU_ERR_COMPARAM_NOT_SUPPORTED);  // failed: no line
    PDU_ECU_UNIQUE_RESP_DATA entry{7, 1, &param};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    ASSERT_EQ(f.PDUSetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    UNUM32 hCoP = 0;
    UNUM8 request[] = {0x19, 0x02};
    ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 2, request, nullptr, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    // Reads and frees items until the call stops returning PDU_STATUS_NOERROR. The simulated
    // answer comes out here, and its line is expected below as the length 03000000 followed by
    // 5902ff.
    for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR;)
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    ASSERT_TRUE(listener.waitForText("SPY,PDUDestruct\n"));
    // Seeing the last line is not enough for a final snapshot; once the connection is counted as
    // closed, nothing more can be appended to the text.
    ASSERT_TRUE(vormtest::waitFor([&] { return listener.closed() == 1; }));

    const std::string lines = listener.text();
    for (const std::string& line :
         {std::string("SPY,PDUConstruct\n"),
          std::string("SPY,PDUGetObjectId,25800000020000004849"
                      "03000000\n"),
          std::string("SPY,PDUCreateComLogicalLink,1,1,0100000000000000000100000002000000020000000300000006000000"
                      "040000000e000000\n"),
          std::string("SPY,PDUCreateComLogicalLink,1,2,01000000000000000101000000\n"),
          std::string("SPY,PDUSetComParam,1,1,01000000001200000c000000050100000100000096000000\n"),
          std::string("SPY,PDUSetComParam,1,1,01000000001200000d000000010100000100000005\n"),
          std::string("SPY,PDUSetComParam,1,1,0100000000120000960000000701000003000000"
                      "0400000002000000abcd\n"),
          std::string("SPY,PDUGetComParam,1,1,01000000001200000c000000050100000100000096000000\n"),
          std::string("SPY,PDUSetUniqueRespIdTable,1,1,01000000001700000100000007000000010000"
                      "00001200000c000000050100000100000096000000\n"),
          std::string("SPY,PDUStartComPrimitive,1,1,0180000002000000190201"
                      "00000000\n"),
          std::string("SPY,PDU_IT_RESULT,1,1,00000000030000005902ff\n"), std::string("SPY,PDUDestruct\n")})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
    // 6300 is parameter 99 in little-endian form, the one whose read failed above.
    EXPECT_EQ(lines.find("PDUGetComParam,1,1,01000000001200006300"), std::string::npos);
    // "SPY,PDUDestruct\n" has 16 characters, so this holds only when it ends the text.
    EXPECT_EQ(lines.rfind("SPY,PDUDestruct\n"), lines.size() - 16);
}

TEST_F(Mirror, WithoutAListenerCallsAreForwardedAndNothingIsWritten) {
    Listener listener;
    const uint16_t port = listener.port();
    // Starting and stopping a listener yields a port number on which nothing accepts any more.
    listener.stop();
    LibraryFolder folder(ini(port));
    const PduFunctions& f = folder.pdu();
    EXPECT_EQ(construct(f), PDU_ERR_MODULE_NOT_CONNECTED);  // the target is constructed all the same
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
    // The scenario has only module 1, so the two answers for handles 1 and 7 show that calls still
    // reach the simulator.
    EXPECT_EQ(f.PDUGetTimestamp(7, &timestamp), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(Mirror, AClosedListenerGetsNothingAndAReplacedClientIsClosedFirst) {
    Listener listener;
    LibraryFolder folder(ini(listener.port()));
    const PduFunctions& f = folder.pdu();
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    ASSERT_TRUE(listener.waitForText("SPY,PDUConstruct\n"));
    EXPECT_EQ(construct(f), PDU_ERR_SHARING_VIOLATION);  // the target's answer; the first connection is closed
    ASSERT_TRUE(vormtest::waitFor([&] { return listener.closed() == 1; }));
    ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
    UNUM32 hCLL = 0;
    EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    // Connecting the module and creating a link succeeded after the refused construct, yet neither
    // added a line.
    EXPECT_EQ(listener.text(), "SPY,PDUConstruct\n");
    listener.stop();
    EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST(MirrorLines, UnknownDataTypesAndOverlongLinesWriteNothing) {
    Listener listener;
    vormtest::TempDir temp;
    zorvpdu::Trace trace;
    trace.open({(temp / "log.txt").string(), 0x05, false, true});
    zorvpdu::CSpyClient spy(listener.port(), trace);
    ASSERT_EQ(spy.construct(), PDU_STATUS_NOERROR);
    UNUM32 value = 1;
    // 0x10A is no known parameter type, so its value cannot be written out and the call is
    // refused.
    PDU_PARAM_ITEM unknown{PDU_IT_PARAM, 12, static_cast<T_PDU_PT>(0x10A), PDU_PC_COM, &value};
    EXPECT_EQ(spy.mirrorSetComParam(1, 2, &unknown), PDU_ERR_INVALID_PARAMETERS);
    // 5000 bytes become 10000 hex digits. The remaining 56 characters of the logged length are the
    // 29 of "SPY,PDUStartComPrimitive,1,2,", 8 each for type and length, 10 after the data and the
    // newline. The call still reports success.
    std::vector<UNUM8> data(5000, 0x11);
    EXPECT_EQ(spy.mirrorStartComPrimitive(1, 2, PDU_COPT_SENDRECV, 5000, data.data(), nullptr, nullptr),
              PDU_STATUS_NOERROR);
    UNUM32 status = PDU_COPST_FINISHED;
    // A status item is accepted without error but yields no line, unlike a result item.
    PDU_EVENT_ITEM statusItem{PDU_IT_STATUS, 1, nullptr, 0, &status};
    PDU_EVENT_ITEM* pointer = &statusItem;
    EXPECT_EQ(spy.mirrorResultItem(1, 2, &pointer), PDU_STATUS_NOERROR);
    EXPECT_EQ(spy.destruct(), PDU_STATUS_NOERROR);
    // The destruct line is sent last on an ordered stream, so any line from the three calls above
    // would already be in the text.
    ASSERT_TRUE(listener.waitForText("SPY,PDUDestruct\n"));
    EXPECT_EQ(listener.text(), "SPY,PDUConstruct\nSPY,PDUDestruct\n");
    EXPECT_NE(vormtest::readFile(temp / "log.txt").find("mirror line of 10056 characters dropped"), std::string::npos);
}

TEST_F(Mirror, UnloadingWithoutDestructClosesTheMirrorConnection) {
    Listener listener;
    // Taken after the listener started, so its thread is part of the count and only threads begun
    // by the library or the simulator could change it.
    const std::size_t before = vormtest::threadCount();
    {
        LibraryFolder folder(ini(listener.port()));
        ASSERT_EQ(construct(folder.pdu()), PDU_STATUS_NOERROR);
        ASSERT_TRUE(listener.waitForText("SPY,PDUConstruct\n"));
        folder.unload();
    }
    EXPECT_TRUE(vormtest::waitFor([&] { return listener.closed() == 1; }));
    EXPECT_EQ(listener.text(), "SPY,PDUConstruct\n");
    EXPECT_EQ(vormtest::settledThreadCount(before), before);
}
