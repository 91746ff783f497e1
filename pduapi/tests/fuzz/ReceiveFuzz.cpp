// The library's receive path as it runs in local-server mode: a local-server back end connected
// over loopback to a server thread, which answers each request line with the input's next line
// and then with a plain success reply of the request's own command, while the back end makes the
// calls below. The connection's reader thread dispatches every line (replies to the command
// slots, unreadable replies to the command they end, events to the rings and the callbacks, which
// fetch and give back their items), and each call reads the data of the reply it took.
//
// Input: byte 0 sets the size of the pieces the server writes (byte 0 + 1); the rest is lines
// separated by '\n', the n-th written before the plain reply to the n-th request (a '\r' inside
// splits it further). Requests in order: 4200 module list, 4209 module connect, 4210 version, 420c
// timestamp, 420e object id, 420f resource ids, 4211 resource status, 420b module status, 420d
// create link (the plain reply gives link 0x10), then on the link 4316 connect, 4311 ComParam 12,
// 4312 set ComParam, 430f table, 4313 ComPrimitive, 430b status, then 4250 battery voltage, 4252
// entity status, on the link 4311 ComParam 12 again, 4318 lock, 4319 unlock, 4310 set table, 4314
// cancel, 4317 disconnect, then (after the events are fetched) 4315 destroy link and 420a module
// disconnect. A call refused before it sends takes no line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "pduapi/IssuedItems.h"
#include "pduapi/SimuBackend.h"
#include "pduapi/Trace.h"

using namespace zorvpdu;

namespace {

// A loopback listener on a free port for one connection: once that is accepted it is closed, so
// that a reconnection attempt of the back end is refused at once.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("receive fuzz: no loopback listener");
            std::abort();
        }
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    // The one connection; its small writes go out at once.
    int accept() {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        close();
        const int on = 1;
        if (connection >= 0) ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return connection;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Every trace category, written to nowhere: the trace texts of the reader are built as well.
Trace& nullTrace() {
    static Trace* trace = [] {
        auto* made = new Trace;
        made->open({"/dev/null", TraceDpdu | TraceSocket | TraceDebug, false, true});
        return made;
    }();
    return *trace;
}

bool sendAll(int fd, std::string_view bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        const ssize_t n = ::send(fd, bytes.data() + at, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

uint32_t hexField(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// The data of the plain success replies that need some for the call to go on.
struct PlainData {
    uint32_t code;
    const char* data;
};
constexpr PlainData Plain[] = {
    {0x420D, "10000000"},                                  // the link 0x10
    {0x4313, "01000000"},                                  // hCoP 1
    {0x420B, "630000000000000000000000"},                  // status, timestamp, extra
    {0x430B, "630000000000000000000000"},                  // the same for a link
    {0x4311, "001200000c000000050100000100000096000000"},  // ComParam 12, UNUM32 150
    {0x4250, "e02e0000"},                                  // 12000 mV
    {0x4252, "00000000040000000100000000100000"},          // entity status
};

// A success reply to the request line, with data where the call cannot go on without it.
std::string plainReply(std::string_view request) {
    if (request.size() < 9) return "S,0000,0000000000\r\n";
    const std::string code(request.substr(5, 4));
    const uint32_t number = hexField(code);
    std::string head = "S," + code + ",";
    if (number >= 0x4300 && number <= 0x43FF && request.size() >= 18) head += std::string(request.substr(10, 8)) + ",";
    std::string data;
    for (const PlainData& plain : Plain)
        if (plain.code == number) data = plain.data;
    return head + "0000000000" + data + "\r\n";
}

// The server's side of one connection: for each request the input's next line, then the plain
// reply; ends when the library closes the connection.
void serve(int fd, std::string_view lines, std::size_t piece) {
    std::string received;
    char buffer[4096];
    for (;;) {
        std::size_t end;
        while ((end = received.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string request = received.substr(0, end);
        received.erase(0, end + 1);
        if (!lines.empty()) {
            const std::size_t stop = std::min(lines.find('\n'), lines.size());
            const std::string answer = std::string(lines.substr(0, stop)) + "\r\n";
            lines.remove_prefix(std::min(stop + 1, lines.size()));
            if (!sendAll(fd, answer, piece)) return;
        }
        if (!sendAll(fd, plainReply(request), piece)) return;
    }
}

std::atomic<CSimuBackend*> current{nullptr};

// Fetches the level's events and gives each back, as a client's callback does.
void drain(UNUM32 hMod, UNUM32 hCLL) {
    CSimuBackend* backend = current.load();
    if (!backend) return;
    PDU_EVENT_ITEM* item = nullptr;
    while (backend->PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR && item)
        backend->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
}

void onEvent(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void*) { drain(hMod, hCLL); }

template <class Item>
void giveBack(CSimuBackend& backend, Item* item) {
    if (item) backend.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
}

void makeCalls(CSimuBackend& b) {
    b.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onEvent);
    b.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, onEvent);
    PDU_MODULE_ITEM* modules = nullptr;
    b.PDUGetModuleIds(&modules);
    giveBack(b, modules);
    b.PDUModuleConnect(1);
    PDU_VERSION_DATA version{};
    b.PDUGetVersion(1, &version);
    UNUM32 timestamp = 0, extra = 0, id = 0;
    b.PDUGetTimestamp(1, &timestamp);
    char name[] = "PLUS";
    b.PDUGetObjectId(PDU_OBJT_PINTYPE, name, &id);
    PDU_PIN_DATA pins[] = {{6, 2000}, {14, 2001}};
    PDU_RSC_DATA resource{3, 3, 2, pins};
    PDU_RSC_ID_ITEM* ids = nullptr;
    b.PDUGetResourceIds(1, &resource, &ids);
    giveBack(b, ids);
    PDU_RSC_STATUS_DATA statusData[] = {{1, 401, 0}};
    PDU_RSC_STATUS_ITEM statusItem{PDU_IT_RSC_STATUS, 1, statusData};
    b.PDUGetResourceStatus(&statusItem);
    T_PDU_STATUS state{};
    b.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra);
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    b.PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, nullptr, &hCLL, nullptr);
    b.PDURegisterEventCallback(1, hCLL, onEvent);
    b.PDUConnect(1, hCLL);
    PDU_PARAM_ITEM* param = nullptr;
    b.PDUGetComParam(1, hCLL, 12, &param);
    giveBack(b, param);
    UNUM32 value = 777;
    PDU_PARAM_ITEM set{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_COM, &value};
    b.PDUSetComParam(1, hCLL, &set);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* table = nullptr;
    b.PDUGetUniqueRespIdTable(1, hCLL, &table);
    giveBack(b, table);
    UNUM8 request[] = {0x22, 0xF1, 0x90};
    int tag = 0;
    UNUM32 hCoP = 0;
    b.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, sizeof request, request, nullptr, &tag, &hCoP);
    b.PDUGetStatus(1, hCLL, hCoP, &state, &timestamp, &extra);
    for (const UNUM32 ioctl : {6u, 20u}) {
        PDU_IO_ENTITY_ADDRESS_DATA entity{1, 100};
        PDU_DATA_ITEM input{PDU_IT_IO_ENTITY_ADDRESS, &entity};
        PDU_DATA_ITEM* output = nullptr;
        b.PDUIoCtl(1, PDU_HANDLE_UNDEF, ioctl, &input, &output);
        giveBack(b, output);
    }
    b.PDUGetComParam(1, hCLL, 12, &param);
    giveBack(b, param);
    b.PDULockResource(1, hCLL, 1);
    b.PDUUnlockResource(1, hCLL, 1);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM ownTable{PDU_IT_UNIQUE_RESP_ID_TABLE, 0, nullptr};
    b.PDUSetUniqueRespIdTable(1, hCLL, &ownTable);
    b.PDUCancelComPrimitive(1, hCLL, hCoP);
    b.PDUDisconnect(1, hCLL);
    T_PDU_ERR_EVT error{};
    b.PDUGetLastError(1, hCLL, &error, &hCoP, &timestamp, &extra);
    drain(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF);
    drain(1, PDU_HANDLE_UNDEF);
    drain(1, hCLL);
    b.PDUDestroyComLogicalLink(1, hCLL);
    b.PDUModuleDisconnect(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view lines(reinterpret_cast<const char*>(data + 1), size - 1);
    Listener listener;
    IssuedItems issued;
    CSimuBackend backend(listener.port, nullTrace(), issued);
    if (!backend.connect()) return 0;
    const int fd = listener.accept();
    if (fd < 0) return 0;
    std::thread server([&] { serve(fd, lines, piece); });
    current = &backend;
    makeCalls(backend);
    backend.stop();
    current = nullptr;
    server.join();
    ::close(fd);
    return 0;
}
