// No call of local-server mode ever takes another request's reply: replies that come late, twice or
// unasked, from a scripted server that numbers its replies and from the built ZORV_EMB with its
// "fault late" lines, on the general slot and on a link's. When replies can no longer be matched
// the connection ends as a lost one, and PDUGetStatus connects again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/tests/LibraryFolder.h"

using vorm::pdu::PduFunctions;
using zorvtest::LibraryFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint16_t Timestamp = 0x420c;
constexpr uint16_t GetComParam = 0x4311;
constexpr uint16_t StartCoP = 0x4313;
constexpr uint16_t DestroyLink = 0x4315;
constexpr UNUM32 RefusedParam = 9999;        // refused without naming it
constexpr UNUM32 RefusedNamingParam = 9998;  // refused with its parameter header
constexpr auto LibraryWait = milliseconds(1500);  // of every command but a few

std::string le32(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  value >> 24);
    return text;
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// A server of the library's lines on 127.0.0.1, one connection after another. It numbers the
// requests of 0x420c (PDUGetTimestamp), 0x4311 (PDUGetComParam) and 0x4313 (PDUStartComPrimitive)
// per code over all its connections and answers each with its number (the timestamp, the
// ComParam's value, the ComPrimitive's handle); it refuses the ComParams RefusedParam and
// RefusedNamingParam with 0x63. PDUCreateComLogicalLink gets a new link handle, every other request
// a success without data; a link request for a link the connection does not hold is refused with
// 0x60. One numbered request of the script goes wrong as its step says.
class ScriptedServer {
public:
    struct Options {
        bool freshLinks = false;  // link handles are counted from 0x101 again on each connection
        uint16_t eventAfter = 0;  // after each reply of this code an event follows
        bool linkEvent = false;   // that event is one of the newest link, else a system event
        uint16_t dropOn = 0;      // a request of this code ends the connection instead of a reply
        uint16_t forgetOn = 0;    // after the reply of this code the connection's links are forgotten
        uint16_t eventBefore = 0;  // a request of this code is followed at once by a system event
    };
    enum class Fault {
        Late,       // answered two library waits after the call gave up
        LateFirst,  // answered late, and the replies after it go out behind it
        Twice,      // answered twice
        Unasked,    // answered, and a reply of the same code follows that nobody asked for
        OtherCode,  // answered, and a reply of another code of the same slot follows
    };
    struct Step {
        uint16_t code;
        uint32_t number;
        Fault fault;
        milliseconds lateBy = 3 * LibraryWait;
    };

    ScriptedServer(uint16_t port, Step step) : ScriptedServer(port, step, Options{}) {}
    ScriptedServer(uint16_t port, Step step, Options options) : step_(step), options_(options) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 4) == 0 && ::pipe2(stop_, O_CLOEXEC) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(stop_[1], &byte, 1);
            thread_.join();
        }
        for (const int fd : {listener_, client_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool listening() const { return listening_; }
    // The number of the latest request of the code.
    uint32_t latest(uint16_t code) const {
        std::lock_guard held(lock_);
        const auto it = counts_.find(code);
        return it == counts_.end() ? 0 : it->second;
    }
    // The number of requests of the code that came.
    uint32_t requests(uint16_t code) const {
        std::lock_guard held(lock_);
        const auto it = requests_.find(code);
        return it == requests_.end() ? 0 : it->second;
    }
    int connections() const { return connections_; }
    // The time of the late reply has come (it went out, or its connection had ended).
    bool lateDone() const { return (step_.fault != Fault::Late && step_.fault != Fault::LateFirst) || lateDone_; }

private:
    struct Delayed {
        Clock::time_point at;
        int connection;
        std::string bytes;
    };

    void serve() {
        std::string pending;
        for (;;) {
            int timeout = -1;
            if (!delayed_.empty()) {
                const auto left = std::chrono::duration_cast<milliseconds>(delayed_.front().at - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd fds[3] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client_, POLLIN, 0}};
            if (::poll(fds, client_ >= 0 ? 3 : 2, timeout) < 0) return;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (client_ >= 0) ::close(client_);
                    client_ = fd;
                    ++connections_;
                    pending.clear();
                    held_.clear();
                    if (options_.freshLinks) links_ = 0;
                    holding_ = false;
                    behind_.clear();
                }
                continue;
            }
            while (!delayed_.empty() && delayed_.front().at <= Clock::now()) {
                const bool live = delayed_.front().connection == connections_ && client_ >= 0;
                holding_ = false;
                if (live) write(delayed_.front().bytes + std::exchange(behind_, {}));
                delayed_.erase(delayed_.begin());
                lateDone_ = true;
            }
            if (client_ < 0 || !(fds[2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client_);
                client_ = -1;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; client_ >= 0 && (end = pending.find('\n')) != std::string::npos;
                 pending.erase(0, end + 1))
                answer(pending.substr(0, end));
        }
    }

    // "SIMU,<code>[,<hCLL>][,<payload>]"
    void answer(const std::string& line) {
        if (line.rfind("SIMU,", 0) != 0 || line.size() < 9) return;
        const uint16_t code = static_cast<uint16_t>(std::stoul(line.substr(5, 4), nullptr, 16));
        const bool onLink = code >= 0x4300 && code <= 0x43FF;
        const uint32_t hCLL = onLink && line.size() >= 18 ? std::stoul(line.substr(10, 8), nullptr, 16) : 0;
        const std::string head = "S," + hex(code, 4) + (onLink ? "," + hex(hCLL, 8) : "");
        const auto reply = [&](const std::string& data) { return head + ",0000000000" + data + "\r\n"; };
        {
            std::lock_guard held(lock_);
            ++requests_[code];
        }
        if (code == options_.eventBefore) {
            const std::string first = event("");
            ::send(client_, first.data(), first.size(), MSG_NOSIGNAL);  // ahead of replies held back
        }
        if (code == options_.dropOn) {
            ::close(client_);
            client_ = -1;
            return;
        }
        if (onLink && !held_.count(hCLL)) return write(head + ",0160000000\r\n");
        uint32_t number = 0;
        std::string data;
        if (code == Timestamp || code == StartCoP || code == GetComParam) {
            std::lock_guard held(lock_);
            number = ++counts_[code];
            data = le32(number);
        } else if (code == 0x420d) {
            held_.insert(0x100 + ++links_);
            data = le32(0x100 + links_);
        } else if (code == DestroyLink) {
            held_.erase(hCLL);
        }
        std::string line1 = reply(data);
        if (code == GetComParam) {
            // hMod, then the ComParamId: a parameter header and the value, or a refusal.
            const uint32_t id = line.size() >= 35 ? fromLe32(line.substr(27, 8)) : 0;
            const std::string header = le32(0x1200) + le32(id) + le32(0x105) + le32(1);
            line1 = id == RefusedParam         ? head + ",0163000000\r\n"
                    : id == RefusedNamingParam ? head + ",0163000000" + header + "\r\n"
                                               : reply(header + data);
        }
        if (code == options_.eventAfter) line1 += event(options_.linkEvent ? hex(0x100 + links_, 8) : "");
        if (code == options_.forgetOn) held_.clear();
        if (code != step_.code || number != step_.number) return write(line1);
        switch (step_.fault) {
            case Fault::Late:
            case Fault::LateFirst:
                delayed_.push_back({Clock::now() + step_.lateBy, connections_, line1});
                holding_ = step_.fault == Fault::LateFirst;
                return;
            case Fault::Twice:
                return write(line1 + line1);
            case Fault::Unasked:
                return write(line1 + reply(le32(1000 + number)));
            case Fault::OtherCode:
                return write(line1 + (onLink ? "S,4316," + hex(hCLL, 8) + ",0000000000\r\n" : "S,4210,0000000000\r\n"));
        }
    }

    // An information event of the system, or of the link.
    static std::string event(const std::string& hCLL) {
        const std::string payload = "00" + le32(0x1303) + le32(0xFFFFFFFF) + le32(0) + le32(0) + le32(0x8070) + le32(0);
        return (hCLL.empty() ? "S,4400," : "S,4402," + hCLL + ",") + payload + "\r\n";
    }

    static uint32_t fromLe32(const std::string& digits) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(digits.substr(2 * i, 2), nullptr, 16);
        return value;
    }

    void write(const std::string& bytes) {
        if (holding_) {
            behind_ += bytes;
            return;
        }
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    const Step step_;
    const Options options_;
    int listener_ = -1;
    int client_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::atomic<int> connections_{0};
    std::atomic<bool> lateDone_{false};
    mutable std::mutex lock_;
    std::map<uint16_t, uint32_t> counts_;
    std::map<uint16_t, uint32_t> requests_;
    uint32_t links_ = 0;
    std::set<uint32_t> held_;  // the links of the connection
    bool holding_ = false;     // replies wait behind a late one
    std::string behind_;
    std::vector<Delayed> delayed_;
    std::thread thread_;
};

T_PDU_ERROR construct(const PduFunctions& f) {
    char options[] = "";
    return f.PDUConstruct(options, nullptr);
}

// A script whose requests all go right (no request has code 0).
const ScriptedServer::Step NoMisstep{0, 0, ScriptedServer::Fault::Late};

// A scripted server and the library in local-server mode at its port.
struct ScriptedSetup {
    explicit ScriptedSetup(ScriptedServer::Step step, ScriptedServer::Options options = {})
        : port(vormtest::freeLoopbackPort()),
          server(port, step, options),
          folder("[Config]\nMode=3\nPort=" + std::to_string(port) + "\n") {}
    // The server listens and the library is constructed.
    bool started() { return server.listening() && construct(folder.pdu()) == PDU_STATUS_NOERROR; }
    uint16_t port;
    ScriptedServer server;
    LibraryFolder folder;
};

// Takes every item of module 1's queue: true when one was the lost-communication item.
bool lostItemQueued(const PduFunctions& f) {
    bool lostItem = false;
    for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item) == PDU_STATUS_NOERROR;) {
        lostItem = lostItem || (item->ItemType == PDU_IT_ERROR &&
                                static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId == PDU_ERR_EVT_LOST_COMM_TO_VCI);
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    return lostItem;
}

// The lost connection as the client sees it: the lost-communication item in module 1's queue, 163
// for calls, and PDUGetStatus connecting again.
void expectLostAndReconnect(const PduFunctions& f) {
    EXPECT_TRUE(lostItemQueued(f)) << "no lost-communication item for module 1";
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_MODULE_NOT_CONNECTED);
    T_PDU_STATUS state{};
    UNUM32 extra = 0;
    ASSERT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    ASSERT_EQ(state, PDU_MODST_AVAIL);
}

}  // namespace

// Every successful call carries the number of its own request; when the misstep makes replies
// unmatchable the connection ends: the next call 17, the lost-communication item, 163, and after
// PDUGetStatus the calls work again.
TEST(ReplyMatch, AScriptedServerLateTwiceOrUnaskedNeverGivesACallAnotherReply) {
    using Fault = ScriptedServer::Fault;
    const struct {
        const char* name;
        ScriptedServer::Step step;
    } cases[] = {
        {"general late", {Timestamp, 2, Fault::Late}},
        {"general twice", {Timestamp, 2, Fault::Twice}},
        {"general unasked", {Timestamp, 3, Fault::Unasked}},
        {"general other code", {Timestamp, 1, Fault::OtherCode}},
        {"link late", {StartCoP, 2, Fault::Late}},
        {"link twice", {StartCoP, 1, Fault::Twice}},
        {"link unasked", {StartCoP, 2, Fault::Unasked}},
        {"link other code", {StartCoP, 3, Fault::OtherCode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSetup setup(c.step);
        ASSERT_TRUE(setup.started());
        ScriptedServer& server = setup.server;
        const PduFunctions& f = setup.folder.pdu();
        const bool onLink = c.step.code == StartCoP;
        UNUM32 hCLL = PDU_HANDLE_UNDEF;
        const auto linkUp = [&] {
            if (!onLink) return;
            ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        };
        linkUp();
        const auto call = [&](UNUM32& value) {
            if (!onLink) return f.PDUGetTimestamp(1, &value);
            UNUM8 request[] = {0x22, 0xf1, 0x90};
            return f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &value);
        };
        // Calls go on until a late reply has come, to find any call that would take it.
        int lost = 0, own = 0, n = 0;
        while (++n <= 8 || !server.lateDone()) {
            UNUM32 value = 0;
            const T_PDU_ERROR status = call(value);
            if (status == PDU_STATUS_NOERROR) {
                EXPECT_EQ(value, server.latest(c.step.code)) << "call " << n << ": another request's reply";
                ++own;
            } else if (c.step.fault == Fault::Late && n == static_cast<int>(c.step.number)) {
                EXPECT_EQ(status, PDU_ERR_COMM_PC_TO_VCI_FAILED) << "call " << n;  // gave up waiting
            } else {
                // The connection ended: this call finds it lost.
                ASSERT_EQ(status, PDU_ERR_COMM_PC_TO_VCI_FAILED) << "call " << n;
                ++lost;
                expectLostAndReconnect(f);
                linkUp();
            }
        }
        EXPECT_EQ(lost, 1);
        EXPECT_GE(own, n - 3);
        EXPECT_EQ(server.connections(), 1 + lost);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

namespace {

// The built ZORV_EMB beside the library's folder with the scenario lines (port and idle time added).
struct ZorvServer {
    explicit ZorvServer(const std::string& scenario)
        : port(vormtest::freeLoopbackPort()),
          folder("[Config]\nMode=3\nLogFlags=7\nPort=" + std::to_string(port) + "\n") {
        fs::copy_file(ZORV_EMB_PROGRAM, folder.root() / "ZORV_EMB");
        vormtest::writeFile(folder.root() / "ZORV_EMB.scenario",
                            "port " + std::to_string(port) + "\nidle 1500\n" + scenario);
    }
    uint16_t port;
    LibraryFolder folder;
};

// The module's status timestamp: the server's clock when it answered.
UNUM32 serverClock(const PduFunctions& f) {
    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    return timestamp;
}

}  // namespace

// ZORV_EMB answers one request far later than the library and the next call wait: the connection
// ends as a lost one, and no call, also none made while the late reply finally comes, is answered
// with it. Calls go on past the late reply's time.
TEST(ReplyMatch, ZorvEmbLateRepliesEndTheConnectionAndAreNeverTakenByALaterCall) {
    const struct {
        const char* fault;
        uint16_t code;
    } cases[] = {
        {"fault late 0x420c 4500", Timestamp},
        {"fault late 0x4313 4500", StartCoP},
        {"fault late 0x4311 4500", 0x4311},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ZorvServer server("module 1 AVAIL Zorv VCI\n"
                          "comparam 001200000c000000050100000100000096000000\n"
                          "response 22f190 62f19041 0\n" +
                          std::string(c.fault) + "\n");
        const PduFunctions& f = server.folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0;
        const auto linkUp = [&] {
            ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
            ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
            ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
        };
        linkUp();
        UNUM32 lastHandle = 0, setValue = 150;
        // One call of the code; false when it did not answer (its status is given).
        const auto ownReply = [&](T_PDU_ERROR& status) {
            if (c.code == Timestamp) {
                const UNUM32 before = serverClock(f);
                UNUM32 timestamp = 0;
                status = f.PDUGetTimestamp(1, &timestamp);
                if (status != PDU_STATUS_NOERROR) return false;
                EXPECT_GE(timestamp, before) << "another call's reply";
                EXPECT_GE(serverClock(f), timestamp);
            } else if (c.code == StartCoP) {
                UNUM8 request[] = {0x22, 0xf1, 0x90};
                UNUM32 hCoP = 0;
                status = f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &hCoP);
                if (status != PDU_STATUS_NOERROR) return false;
                EXPECT_GT(hCoP, lastHandle) << "another ComPrimitive's handle";
                lastHandle = hCoP;
            } else {
                UNUM32 value = ++setValue;
                PDU_PARAM_ITEM set{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_COM, &value};
                status = f.PDUSetComParam(1, hCLL, &set);
                if (status != PDU_STATUS_NOERROR) return false;
                PDU_PARAM_ITEM* param = nullptr;
                status = f.PDUGetComParam(1, hCLL, 12, &param);
                if (status != PDU_STATUS_NOERROR) return false;
                EXPECT_EQ(param->ComParamId, 12u);
                EXPECT_EQ(*static_cast<UNUM32*>(param->pComParamData), value) << "the value before the set";
                f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param));
            }
            return true;
        };
        T_PDU_ERROR status{};
        const Clock::time_point start = Clock::now();
        // The first call gives up waiting, the next one of its code waits in vain and ends the
        // connection.
        EXPECT_FALSE(ownReply(status));
        EXPECT_EQ(status, PDU_ERR_COMM_PC_TO_VCI_FAILED);
        EXPECT_FALSE(ownReply(status));
        EXPECT_EQ(status, PDU_ERR_COMM_PC_TO_VCI_FAILED);
        expectLostAndReconnect(f);
        linkUp();
        int own = 0;
        while (Clock::now() - start < milliseconds(6000)) {
            ASSERT_TRUE(ownReply(status)) << status << server.folder.log();
            ++own;
        }
        EXPECT_GT(own, 0);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

namespace {

// Gets a ComParam: its value, or the failure status.
T_PDU_ERROR getComParam(const PduFunctions& f, UNUM32 hCLL, UNUM32 id, UNUM32& value) {
    PDU_PARAM_ITEM* param = nullptr;
    const T_PDU_ERROR status = f.PDUGetComParam(1, hCLL, id, &param);
    if (status != PDU_STATUS_NOERROR) return status;
    EXPECT_EQ(param->ComParamId, id) << "another ComParam's reply";
    value = *static_cast<UNUM32*>(param->pComParamData);
    f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param));
    return status;
}

}  // namespace

// A call for one ComParam gives up waiting and its reply (a refusal that names no ComParam, one
// that does, or a success) comes late, ahead of later replies, within the next call's wait or
// after it: the next calls,
// for another ComParam, get their own values or fail with 17, never the late reply; a late reply
// that does not come within the next call's wait ends the connection.
TEST(ReplyMatch, ALateComParamReplyIsNeverTakenByACallForAnotherComParam) {
    const struct {
        const char* name;
        UNUM32 first;  // the ComParam the call that gives up asks
        milliseconds lateBy;
        int lost;  // connections ended
    } cases[] = {
        {"refusal within the next wait", RefusedParam, milliseconds(2000), 0},
        {"refusal naming its ComParam within the next wait", RefusedNamingParam, milliseconds(2000), 0},
        {"success within the next wait", 13, milliseconds(2000), 0},
        {"refusal after the next wait", RefusedParam, 3 * LibraryWait, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSetup setup({GetComParam, 1, ScriptedServer::Fault::LateFirst, c.lateBy});
        ASSERT_TRUE(setup.started());
        ScriptedServer& server = setup.server;
        const PduFunctions& f = setup.folder.pdu();
        UNUM32 hCLL = 0, value = 0;
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        const T_PDU_ERROR first = getComParam(f, hCLL, c.first, value);
        // It gave up waiting (on a loaded machine its reply may just have made it).
        EXPECT_TRUE(first == PDU_ERR_COMM_PC_TO_VCI_FAILED || first == (c.first == 13 ? 0 : 0x63)) << first;
        int lost = 0, n = 0;
        while (++n <= 4 || !server.lateDone()) {
            const T_PDU_ERROR status = getComParam(f, hCLL, 12, value);
            if (status == PDU_STATUS_NOERROR) {
                EXPECT_EQ(value, server.latest(GetComParam)) << "call " << n << ": another request's reply";
                continue;
            }
            ASSERT_EQ(status, PDU_ERR_COMM_PC_TO_VCI_FAILED) << "call " << n << ": another call's refusal";
            ++lost;
            expectLostAndReconnect(f);
            ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(server.connections(), 1 + c.lost);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

namespace {

// What a callback does: calls of one kind on the reader thread, their statuses kept.
struct CallbackCalls {
    const PduFunctions* f = nullptr;
    int calls = 0;
    std::mutex lock;
    std::vector<T_PDU_ERROR> statuses;
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};  // statuses other than 17
} inCallback;

// The first event only: PDUGetTimestamp calls for a system event, PDUStartComPrimitive calls on
// the link for a link event.
void callingCallback(T_PDU_EVT_DATA, UNUM32, UNUM32 hCLL, void*, void*) {
    if (inCallback.done) return;
    std::vector<T_PDU_ERROR> statuses;
    for (int i = 0; i < inCallback.calls; ++i) {
        UNUM32 value = 0;
        UNUM8 request[] = {0x22, 0xf1, 0x90};
        statuses.push_back(hCLL == PDU_HANDLE_UNDEF ? inCallback.f->PDUGetTimestamp(1, &value)
                                                    : inCallback.f->PDUStartComPrimitive(
                                                          1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &value));
    }
    std::lock_guard held(inCallback.lock);
    inCallback.statuses = std::move(statuses);
    inCallback.done = true;
}

}  // namespace

// A callback on the reader thread makes calls whose replies cannot be read while it runs: each
// ends with 17, also beyond the late replies the library keeps, and the connection stays; once the
// callback returned the replies are taken, and the next call of the code gets its own.
TEST(ReplyMatch, CallsFromACallbackEndWith17AndNeverEndTheConnection) {
    const struct {
        const char* name;
        bool onLink;
        int calls;
        bool busy;  // the event comes while a PDUGetTimestamp of the main thread waits for its reply
    } cases[] = {
        {"system callback, two calls", false, 2, false},
        {"system callback, more calls than late replies are kept", false, 70, false},
        {"link callback, two calls", true, 2, false},
        {"system callback while the main thread's call waits", false, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Options options;
        // The event follows a reply of another slot than the one the callback's calls use.
        options.eventAfter = c.busy ? 0 : c.onLink ? 0x420a : 0x4316;  // PDUModuleDisconnect, PDUConnect
        options.linkEvent = c.onLink;
        options.eventBefore = c.busy ? Timestamp : 0;
        // The main thread's call is answered a little later, ahead of any other reply.
        const ScriptedServer::Step slowReply{Timestamp, 1, ScriptedServer::Fault::LateFirst, milliseconds(300)};
        ScriptedSetup setup(c.busy ? slowReply : NoMisstep, options);
        ASSERT_TRUE(setup.started());
        ScriptedServer& server = setup.server;
        const PduFunctions& f = setup.folder.pdu();
        inCallback.f = &f;
        inCallback.calls = c.calls;
        inCallback.done = false;
        ASSERT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, callingCallback), PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0;
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
        if (c.onLink) {
            ASSERT_EQ(f.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
        }
        if (c.busy) {
            // The callback's calls cannot have the slot: they end at once and let this one's reply in.
            UNUM32 value = 0;
            EXPECT_EQ(f.PDUGetTimestamp(1, &value), PDU_STATUS_NOERROR);
            EXPECT_EQ(value, 1u);
        }
        ASSERT_TRUE(vormtest::waitFor([] { return inCallback.done.load(); }));
        {
            std::lock_guard held(inCallback.lock);
            EXPECT_EQ(inCallback.statuses, std::vector<T_PDU_ERROR>(c.calls, PDU_ERR_COMM_PC_TO_VCI_FAILED));
        }
        const uint16_t code = c.onLink ? StartCoP : Timestamp;
        if (!c.busy) {
            // Sent, though not answered while the callback ran.
            EXPECT_TRUE(vormtest::waitFor([&] { return server.latest(code) >= 2; }));
        }
        for (int call = 0; call < 3; ++call) {
            UNUM32 value = 0;
            UNUM8 request[] = {0x22, 0xf1, 0x90};
            ASSERT_EQ(c.onLink ? f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &value)
                               : f.PDUGetTimestamp(1, &value),
                      PDU_STATUS_NOERROR)
                << "call " << call;
            EXPECT_EQ(value, server.latest(code)) << "call " << call << ": another request's reply";
        }
        EXPECT_FALSE(lostItemQueued(f));
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

namespace {

std::atomic<int> everyEventCalls{0};

// On every event: takes the system's items (so the next event calls again) and calls PDUGetTimestamp.
void callingOnEveryEvent(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void*) {
    const PduFunctions& f = *inCallback.f;
    for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &item) == 0;)
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    UNUM32 value = 0;
    if (f.PDUGetTimestamp(1, &value) != PDU_ERR_COMM_PC_TO_VCI_FAILED) ++inCallback.unexpected;
    ++everyEventCalls;
}

}  // namespace

// Every reply of the main thread's PDUGetTimestamp comes with an event whose callback calls
// PDUGetTimestamp too: the main thread's calls all get their own replies, the callback's all end
// with 17, and the connection stays.
TEST(ReplyMatch, CallbacksCallingOnEveryEventLeaveEveryMainCallItsOwnReply) {
    ScriptedServer::Options options;
    options.eventAfter = Timestamp;
    ScriptedSetup setup(NoMisstep, options);
    ASSERT_TRUE(setup.started());
    ScriptedServer& server = setup.server;
    const PduFunctions& f = setup.folder.pdu();
    inCallback.f = &f;
    inCallback.unexpected = 0;
    everyEventCalls = 0;
    ASSERT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, callingOnEveryEvent), PDU_STATUS_NOERROR);
    UNUM32 last = 0;
    for (int call = 0; call < 200; ++call) {
        UNUM32 value = 0;
        ASSERT_EQ(f.PDUGetTimestamp(1, &value), PDU_STATUS_NOERROR) << "call " << call;
        EXPECT_GT(value, last) << "call " << call << ": an earlier request's reply";
        last = value;
    }
    EXPECT_GT(everyEventCalls.load(), 0);
    EXPECT_EQ(inCallback.unexpected.load(), 0);
    EXPECT_FALSE(lostItemQueued(f));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

// The server drops the connection again and again and forgets the client's links with it, numbering
// new ones on from the last or afresh: after each reconnection the old link is gone (96), and a new
// one is created and answers, through more reconnections than links can be kept.
TEST(ReplyMatch, EveryReconnectionDropsTheOldLinksAndNewLinksKeepWorking) {
    for (const bool freshLinks : {false, true}) {
        SCOPED_TRACE(freshLinks ? "links numbered afresh" : "links numbered on");
        ScriptedServer::Options options;
        options.freshLinks = freshLinks;
        options.dropOn = Timestamp;
        ScriptedSetup setup(NoMisstep, options);
        ASSERT_TRUE(setup.started());
        ScriptedServer& server = setup.server;
        const PduFunctions& f = setup.folder.pdu();
        UNUM32 links[2] = {};
        for (UNUM32& hCLL : links)
            ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        constexpr int Rounds = 105;  // two links each: more than the library keeps
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            UNUM32 value = 0;
            ASSERT_EQ(f.PDUGetTimestamp(1, &value), PDU_ERR_COMM_PC_TO_VCI_FAILED);  // the server drops it
            expectLostAndReconnect(f);
            for (const UNUM32 hCLL : links) ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_ERR_INVALID_HANDLE);
            for (UNUM32& hCLL : links) {
                ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
                UNUM8 request[] = {0x22, 0xf1, 0x90};
                ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &value),
                          PDU_STATUS_NOERROR);
                EXPECT_EQ(value, server.latest(StartCoP));
            }
        }
        EXPECT_EQ(server.connections(), 1 + Rounds);
        EXPECT_EQ(server.requests(DestroyLink), 0u) << "a link of an ended connection was asked for";
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

// The server forgets the links while the connection stands: a destroy it refuses as an unknown
// handle removes the record, and creating goes on through more links than can be kept.
TEST(ReplyMatch, ALinkTheServerNoLongerKnowsLosesItsRecordWhenItsDestroyIsRefused) {
    ScriptedServer::Options options;
    options.forgetOn = 0x4209;  // PDUModuleConnect
    ScriptedSetup setup(NoMisstep, options);
    ASSERT_TRUE(setup.started());
    ScriptedServer& server = setup.server;
    const PduFunctions& f = setup.folder.pdu();
    constexpr int Rounds = 105;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        UNUM32 hCLL = 0;
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_ERR_INVALID_HANDLE);  // the server's refusal
        ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_ERR_INVALID_HANDLE);  // no record
        ASSERT_EQ(server.requests(DestroyLink), static_cast<uint32_t>(round + 1));
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

// The built ZORV_EMB: a late refusal of PDUGetComParam is not taken by the next call for another
// ComParam; calls from a callback leave the connection standing; connections dropped again and
// again leave no link record behind.
TEST(ReplyMatch, ZorvEmbLateRefusalsCallbackCallsAndDroppedConnections) {
    const std::string module = "module 1 AVAIL Zorv VCI\ncomparam 001200000c000000050100000100000096000000\n";
    {
        SCOPED_TRACE("late refusal");
        ZorvServer server(module + "fault late 0x4311 2000\n");
        const PduFunctions& f = server.folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0, value = 0;
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        const T_PDU_ERROR first = getComParam(f, hCLL, 9999, value);
        EXPECT_TRUE(first == PDU_ERR_COMM_PC_TO_VCI_FAILED || first == 0x63) << first;
        for (int call = 0; call < 3; ++call) {
            ASSERT_EQ(getComParam(f, hCLL, 12, value), PDU_STATUS_NOERROR) << "call " << call << server.folder.log();
            EXPECT_EQ(value, 150u);
        }
        EXPECT_FALSE(lostItemQueued(f));
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
    {
        SCOPED_TRACE("callback calls");
        ZorvServer server(module + "fault joined 0x4209\n");  // its reply comes with a system event
        const PduFunctions& f = server.folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        inCallback.f = &f;
        inCallback.calls = 2;
        inCallback.done = false;
        ASSERT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, callingCallback), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_TRUE(vormtest::waitFor([] { return inCallback.done.load(); }));
        {
            std::lock_guard held(inCallback.lock);
            EXPECT_EQ(inCallback.statuses, std::vector<T_PDU_ERROR>(2, PDU_ERR_COMM_PC_TO_VCI_FAILED));
        }
        UNUM32 timestamp = 0;
        const UNUM32 before = serverClock(f);
        ASSERT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR) << server.folder.log();
        EXPECT_GE(timestamp, before) << "another call's reply";
        EXPECT_FALSE(lostItemQueued(f));
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
    {
        SCOPED_TRACE("dropped connections");
        constexpr int Rounds = 101;  // ZORV_EMB numbers links on: one more than the library keeps
        std::string faults;
        for (int round = 0; round < Rounds; ++round) faults += "fault abort 0x420c\n";
        ZorvServer server(module + faults);
        const PduFunctions& f = server.folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0, value = 0;
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(f.PDUGetTimestamp(1, &value), PDU_ERR_COMM_PC_TO_VCI_FAILED);
            expectLostAndReconnect(f);
            ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_ERR_INVALID_HANDLE);
            ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
            ASSERT_EQ(getComParam(f, hCLL, 12, value), PDU_STATUS_NOERROR);
        }
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}

namespace {

// A callback that calls PDUGetTimestamp (when asked to) and then keeps the reader thread until the
// main thread's calls of the same code returned.
struct LongCallback {
    const PduFunctions* f = nullptr;
    bool calls = false;
    std::atomic<bool> called{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};
    T_PDU_ERROR status = PDU_STATUS_NOERROR;  // of its call, once answered
} longCallback;

void callingAndStaying(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void*) {
    if (longCallback.called.exchange(true)) return;
    UNUM32 value = 0;
    if (longCallback.calls) longCallback.status = longCallback.f->PDUGetTimestamp(1, &value);
    longCallback.answered = true;
    (void)vormtest::waitFor([] { return longCallback.release.load(); });
    longCallback.done = true;
}

}  // namespace

// While a callback keeps the reader thread, a main-thread call of a code whose earlier reply is
// still expected (left by the callback's own call, or by a main call that gave up meanwhile)
// cannot have it read: it ends with 17 once its wait runs out, and the connection stays; once the
// callback returned, the next calls get their own replies.
TEST(ReplyMatch, AMainCallBehindAStillRunningCallbackEndsWith17AndKeepsTheConnection) {
    const struct {
        const char* name;
        bool callbackCalls;
    } cases[] = {
        {"behind the callback's own call", true},
        {"behind a main call that gave up while the callback ran", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Options options;
        options.eventAfter = 0x4316;  // PDUConnect: a system event follows
        ScriptedSetup setup(NoMisstep, options);
        ASSERT_TRUE(setup.started());
        ScriptedServer& server = setup.server;
        const PduFunctions& f = setup.folder.pdu();
        longCallback.f = &f;
        longCallback.calls = c.callbackCalls;
        longCallback.called = false;
        longCallback.release = false;
        longCallback.done = false;
        longCallback.answered = false;
        ASSERT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, callingAndStaying),
                  PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0;
        ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
        ASSERT_TRUE(vormtest::waitFor([] { return longCallback.answered.load(); }));
        UNUM32 value = 0;
        if (c.callbackCalls) {
            EXPECT_EQ(longCallback.status, PDU_ERR_COMM_PC_TO_VCI_FAILED);
        } else {
            EXPECT_EQ(f.PDUGetTimestamp(1, &value), PDU_ERR_COMM_PC_TO_VCI_FAILED);  // its reply is not read
        }
        EXPECT_EQ(f.PDUGetTimestamp(1, &value), PDU_ERR_COMM_PC_TO_VCI_FAILED);
        longCallback.release = true;
        ASSERT_TRUE(vormtest::waitFor([] { return longCallback.done.load(); }));
        for (int call = 0; call < 3; ++call) {
            ASSERT_EQ(f.PDUGetTimestamp(1, &value), PDU_STATUS_NOERROR) << "call " << call;
            EXPECT_EQ(value, server.latest(Timestamp)) << "call " << call << ": another request's reply";
        }
        EXPECT_FALSE(lostItemQueued(f));
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    }
}
