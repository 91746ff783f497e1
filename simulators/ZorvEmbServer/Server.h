#pragma once
// The simulated local D-PDU server: a TCP listener on 127.0.0.1 that answers the library's lines
// as its scenario says, sends events and injects the scenario's faults. One thread, one poll loop
// over non-blocking sockets; it ends once no client has been connected for the scenario's idle
// time and none is waiting to be accepted. Each client has its own bounded output queue: a client
// that stops reading is dropped once its queue is full, and never holds up the others. A client's
// links, with their ComParams and tables, are its own and end with its connection; what it keeps
// on the server is bounded. Lines and requests that cannot be served are refused with a note in
// the log (the scenario's log file, else standard error), at most one a second for each client
// with a count; nothing goes to standard output.
#include <poll.h>

#include <chrono>
#include <fstream>
#include <cstdint>
#include <map>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "simulators/ZorvEmbServer/Lines.h"
#include "simulators/ZorvEmbServer/NoteLimiter.h"
#include "simulators/ZorvEmbServer/Scenario.h"

namespace zorvemb {

// Bytes a client may have waiting to go out (written or delayed) before it is dropped.
inline constexpr std::size_t MaxQueuedBytes = 4 << 20;
// Repeating ComPrimitives of a client pause while more than this waits to go out to it.
inline constexpr std::size_t CycleQueueBytes = 64 << 10;
// Connections served at once; further ones are closed at once.
inline constexpr std::size_t MaxClients = 64;
// What a client may keep on the server: its links with their ComParam values and tables, and the
// requests of its repeating ComPrimitives. A request that would keep more is refused.
inline constexpr std::size_t MaxStoredBytes = 16 << 20;
// How much of that a link and each value or repeating ComPrimitive count besides their bytes.
inline constexpr std::size_t LinkBytes = 512;
inline constexpr std::size_t EntryBytes = 64;

class Server {
public:
    explicit Server(Scenario scenario);
    ~Server();
    // False when the port cannot be bound (taken); the reason then goes to standard error, for
    // whoever started the server, and to the log.
    bool listen();
    void run();
    // One round of the loop: waits at most timeoutMs for the sockets. False once idle long enough.
    bool step(int timeoutMs);
    // Serves a connected socket as a client (made non-blocking; closed by the server).
    void adopt(int fd);
    // Bytes from the client as if read from its socket.
    void feed(int fd, std::string_view bytes);
    bool serves(int fd) const { return clients_.count(fd) != 0; }

private:
    using Clock = std::chrono::steady_clock;
    struct Link {
        uint32_t hMod = 1;
        bool online = false;
        bool started = false;              // communication started (STARTCOMM), until STOPCOMM or a disconnect
        std::map<uint32_t, Bytes> params;  // ComParams as on the wire, by id
        Bytes table;                       // the unique-response-id table as set (from its item type)
        std::size_t stored = LinkBytes;    // what the link counts against its client's bound
    };
    struct Client {
        LineReader lines;
        std::string out;          // to be written from `written` on
        std::size_t written = 0;
        std::size_t delayed = 0;  // bytes of this client waiting in pending_
        bool closing = false;     // ends once out is written; reads nothing more
        std::map<uint32_t, Link> links;
        std::size_t stored = 0;  // of MaxStoredBytes: its links and repeating ComPrimitives
        NoteLimiter refusals;
        std::size_t queued() const { return out.size() - written + delayed; }
    };
    // A SENDRECV ComPrimitive that repeats (cycle counts -1 or above 1): one result a cycle, every
    // Time ms, until its cycles end, it is cancelled or its link or client goes. Cycles of no
    // period go out in batches.
    struct Cyclic {
        int fd = -1;
        uint32_t hCLL = 0;
        uint32_t tag = 0;
        Bytes request;
        bool expectsAnswer = true;
        int32_t cyclesLeft = -1;  // -1: without end
        std::chrono::milliseconds period{0};
        Clock::time_point due;
        std::size_t stored = 0;  // counted against the client's bound
    };
    struct Pending {
        Clock::time_point at;
        int fd;
        std::string data;
        bool close;
        uint64_t order;  // equal times go out in the order sent
        bool operator>(const Pending& other) const {
            return at != other.at ? at > other.at : order > other.order;
        }
    };

    void accept();
    void receive(int fd);
    void write(int fd);
    void drop(int fd);
    void handle(int fd, const std::string& line);
    // A line of the log about a client.
    void note(int fd, const std::string& text);
    void writeNote(const std::string& text);  // "ZORV_EMB: " and the text
    // A note of a refused line or request, held back while the client's notes come faster than
    // one a second (NoteLimiter).
    void noteRefusal(int fd, const std::string& text);
    // Writes the held refusal notes that are due (all of them when ending); when the next is due.
    Clock::time_point writeDueNotes(bool ending);
    // The status of a request that is refused, with a note.
    uint32_t refuse(int fd, uint32_t code, const std::string& why);
    // Counts what a request frees and adds against the client's bound (Storage.cpp): 0, or the
    // refusal status when the client would keep more than MaxStoredBytes.
    uint32_t store(int fd, uint32_t code, std::size_t freed, std::size_t added);
    void release(int fd, std::size_t freed);
    // Sets a ComParam value or the table of a link, keeping its count.
    static void putParam(Link& link, uint32_t id, Bytes value);
    static void putTable(Link& link, Bytes table);
    // The status of a link creation: the client's link hCLL (kept, when it has one) with the
    // scenario's ComParams.
    uint32_t createLink(int fd, uint32_t hCLL, uint32_t hMod);
    void general(int fd, uint32_t code, const Bytes& payload);
    void onLink(int fd, uint32_t code, uint32_t hCLL, const Bytes& payload);
    // The events of one answer to a request: the result, or a receive timeout.
    std::string answerEvent(uint32_t hCLL, uint32_t hCoP, uint32_t tag, const Bytes& request) const;
    // Cyclic ComPrimitives (Cycles.cpp). startCycles is false for a ComPrimitive that does not
    // repeat; for one that does, status is 0 once it started, else the refusal status. The payload
    // is that of the start command.
    bool startCycles(int fd, uint32_t hCLL, uint32_t hCoP, const Bytes& payload, uint32_t& status);
    bool cancelCycles(int fd, uint32_t hCLL, uint32_t hCoP, std::vector<std::string>& events);
    // The client's cycles on the link, or on all its links (hCLL AllLinks).
    static constexpr uint32_t AllLinks = 0xFFFFFFFF;
    void endCycles(int fd, uint32_t hCLL, std::vector<std::string>* events);
    std::map<uint32_t, Cyclic>::iterator endCycle(std::map<uint32_t, Cyclic>::iterator cycle);
    // Sends the due cycles; the milliseconds until the next one is due (at most limitMs).
    int runDueCycles(int limitMs);
    // STARTCOMM and STOPCOMM change the link's state; a change is a link status event.
    void changeCommunication(Link& link, uint32_t hCLL, uint32_t copType, std::vector<std::string>& events) const;
    // The reply line of a command, with the fault the scenario asks for once.
    void reply(int fd, uint32_t code, const std::string& line, uint32_t status, Bytes data);
    void send(int fd, std::string data, uint32_t delayMs = 0, bool close = false);
    void flushDue();
    uint32_t now() const;
    std::string eventLine(uint32_t code, const std::string& handle, uint32_t type, uint32_t hCoP, uint32_t tag,
                          const Bytes& body) const;

    Scenario scenario_;
    int listener_ = -1;
    std::map<int, Client> clients_;
    std::ofstream log_;
    NoteLimiter unservedRefusals_;  // of connections closed at once
    std::map<uint32_t, Cyclic> cyclic_;  // by ComPrimitive handle
    uint32_t nextLink_ = 0x10;
    uint32_t nextCoP_ = 1;
    bool moduleConnected_ = false;
    std::size_t vbattRead_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastClient_ = Clock::now();
    bool hadClient_ = false;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending_;
    uint64_t sent_ = 0;
    std::vector<pollfd> polled_;  // reused by every step
};

}  // namespace zorvemb
