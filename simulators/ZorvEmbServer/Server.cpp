/*
 * Plays a D-PDU server on a loopback TCP port, driven by a scenario. step() is one poll round:
 * bytes from a client are cut into lines by feed(), parsed by handle() and answered by general()
 * or onLink(), which end in reply(), where the scenario's failures and faults are applied.
 * Whatever goes out passes through send(), which puts it in the client's own buffer or, when it is
 * delayed or ends the connection, in the time-ordered pending_ queue that flushDue() empties. A
 * full queue or a failed write drops the client in the middle of such a call, so iterators and
 * references into clients_ must not be used after a send.
 */
#include "simulators/ZorvEmbServer/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "simulators/ZorvEmbServer/Wire.h"
#include "platform/text/Utf8.h"

namespace zorvemb {

namespace {

// Lays out the version record by hand: 12 bytes of numbers, 64 of name, 12 of numbers, 64 of
// firmware text and 8 of numbers make the 160 bytes that PDUGetVersion answers. Changing a field's
// size shifts whatever follows it.
Bytes defaultVersion(const std::string& name) {
    Bytes v;
    put32(v, 0x03000000);
    put32(v, 0x03000000);
    put32(v, 4711);
    // Zero-filled and one byte longer than the longest name copied in, so a zero byte ends the
    // name.
    Bytes field(64, 0);
    const std::string_view shown = vorm::text::utf8Prefix(name, 63);  // never ends inside a character
    std::memcpy(field.data(), shown.data(), shown.size());
    v.insert(v.end(), field.begin(), field.end());
    put32(v, 0x01020000);
    put32(v, 0x370C0E00);
    put32(v, 1);
    Bytes firmware(64, 0);
    std::memcpy(firmware.data(), "ZORV firmware", 13);
    v.insert(v.end(), firmware.begin(), firmware.end());
    put32(v, 0x02000000);
    put32(v, 0x370C0E00);
    return v;
}

}  // namespace

// The scenario is kept as working state, not just as settings: faults are erased once used and a
// set programming voltage overwrites the configured one.
Server::Server(Scenario scenario) : scenario_(std::move(scenario)) {
    if (scenario_.version.empty()) scenario_.version = defaultVersion(scenario_.moduleName);
    if (!scenario_.logFile.empty()) log_.open(scenario_.logFile, std::ios::app);
    // The I/O controls by the numbers the library serves them under.
    static const char* const IoControls[] = {"PDU_IOCTL_RESET",
                                             "PDU_IOCTL_CLEAR_TX_QUEUE",
                                             "PDU_IOCTL_SUSPEND_TX_QUEUE",
                                             "PDU_IOCTL_RESUME_TX_QUEUE",
                                             "PDU_IOCTL_CLEAR_RX_QUEUE",
                                             "PDU_IOCTL_READ_VBATT",
                                             "PDU_IOCTL_SET_PROG_VOLTAGE",
                                             "PDU_IOCTL_READ_PROG_VOLTAGE",
                                             "PDU_IOCTL_GENERIC",
                                             "PDU_IOCTL_SET_BUFFER_SIZE",
                                             "PDU_IOCTL_START_MSG_FILTER",
                                             "PDU_IOCTL_STOP_MSG_FILTER",
                                             "PDU_IOCTL_CLEAR_MSG_FILTER",
                                             "PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES",
                                             "PDU_IOCTL_GET_CABLE_ID",
                                             "PDU_IOCTL_SEND_BREAK",
                                             "PDU_IOCTL_READ_IGNITION_SENSE_STATE",
                                             "PDU_IOCTL_CLEAR_TX_QUEUE_PENDING",
                                             "PDU_IOCTL_SET_ETH_SWITCH_STATE",
                                             "PDU_IOCTL_GET_ENTITY_STATUS",
                                             "PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE",
                                             "PDU_IOCTL_GET_ETH_PIN_OPTION",
                                             "PDU_IOCTL_VEHICLE_ID_REQUEST"};
    // emplace() leaves an existing key alone, so an object line of the scenario with the same type
    // and name wins over the built-in number. The id is the place in the table counted from 1:
    // PDU_IOCTL_READ_VBATT is at index 5 and gets 6.
    for (uint32_t id = 1; id <= 23; ++id) scenario_.objects.emplace(std::make_pair(0x8023u, IoControls[id - 1]), id);
}

// Refusals still held back by the limiters are written first, while the clients that own them
// exist. Data still queued for clients is not sent.
Server::~Server() {
    writeDueNotes(true);
    for (const auto& [fd, client] : clients_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

// Returns false when any of the socket calls fails; a socket already opened then stays in
// listener_ and is closed by the destructor. It is non-blocking because step() also calls accept()
// without having polled.
bool Server::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ >= 0) {
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(scenario_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0)
            return true;
    }
    const std::string reason =
        "cannot listen on 127.0.0.1:" + std::to_string(scenario_.port) + ": " + std::strerror(errno);
    // Without a log file writeNote() goes to standard error itself, and the message would appear
    // there twice.
    if (log_.is_open()) writeNote(reason);
    std::fputs(("ZORV_EMB: " + reason + "\n").c_str(), stderr);
    return false;
}

// Milliseconds since start_, used as the timestamp in replies and events. 32 bits wrap to 0 after
// about 49.7 days.
uint32_t Server::now() const {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

// The 100 ms bound on each round is what lets the idle time be noticed while no socket has
// anything to report.
void Server::run() {
    while (step(100)) {
    }
}

// One round: check for the idle end, work out how long to sleep, poll, send what fell due, then
// serve the sockets. False means the server is done: the idle time ran out without a client, or
// poll failed for a reason other than a signal. With idle 5000 the first client has 10000 ms to
// come, later ones 5000 ms after the last one left.
bool Server::step(int timeoutMs) {
    // The library that started the server may connect only after a retry pause of its own.
    const uint32_t idle = hadClient_ ? scenario_.idleMs : std::max(scenario_.idleMs, FirstClientWaitMs);
    if (clients_.empty() && Clock::now() - lastClient_ >= std::chrono::milliseconds(idle)) {
        // A connection already waiting is a client: it is served, not reset by the end.
        if (listener_ >= 0) accept();
        if (clients_.empty()) return false;
    }
    // The timeout is shortened by whatever is due sooner: with 100 ms asked for and data due in 30
    // ms it becomes 30, and overdue data makes it 0.
    int timeout = timeoutMs;
    if (!pending_.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.top().at - Clock::now());
        timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, timeoutMs));
    }
    timeout = runDueCycles(timeout);
    const auto noteDue = writeDueNotes(false);
    if (noteDue != Clock::time_point::max()) {
        // The cast cuts off fractions, so 0.4 ms would become 0 and the loop would spin until the
        // note is due. The added millisecond sleeps past that moment instead.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(noteDue - Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<long long>(wait, 0, timeout));
    }
    // Built after the calls above, since due cycles can send and a send can drop a client. The
    // vector is a member so that its memory is used again from round to round.
    std::vector<pollfd>& fds = polled_;
    fds.clear();
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    for (const auto& [fd, client] : clients_) {
        // A closing client is no longer read. POLLOUT is asked for only while bytes wait: a socket
        // with room is writable all the time and would wake poll at once in every round.
        short events = client.closing ? 0 : POLLIN;
        if (client.written < client.out.size()) events |= POLLOUT;
        fds.push_back({fd, events, 0});
    }
    // After a signal the round goes on: revents were set to 0 above, so no socket is served by
    // mistake.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return false;
    flushDue();
    writeDueNotes(false);
    // The list is a snapshot, while flushDue(), write() and receive() may drop clients; that is
    // why serves() is asked before each use, also between writing and reading.
    for (const pollfd& p : fds) {
        if (p.fd == listener_) {
            if (p.revents & POLLIN) accept();
            continue;
        }
        if ((p.revents & POLLOUT) && serves(p.fd)) write(p.fd);
        // poll reports POLLHUP and POLLERR without being asked. receive() then learns the end or
        // the error from recv() and drops the client.
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && serves(p.fd)) receive(p.fd);
    }
    return true;
}

// Takes one connection a call; further ones stay in the backlog, and poll reports the listener
// again in the next round.
void Server::accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= MaxClients) {
        noteRefusal(fd, "connection closed: " + std::to_string(MaxClients) + " clients are served already");
        ::close(fd);
        return;
    }
    // Without this the kernel may hold back small writes to join them, which would blur the timing
    // of events and of the split and late faults.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    adopt(fd);
}

// Takes over a connected socket, which drop() closes later. The scenario's close and events are
// queued right away with their delays counted from now: with close 500, an event at 200 still goes
// out, while one at 800 is discarded with the client.
void Server::adopt(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Creates the client's entry. It must exist before the sends below, because send() ignores an
    // unknown descriptor.
    clients_[fd];
    hadClient_ = true;
    if (scenario_.closeMs) send(fd, "C\r\n", scenario_.closeMs, true);
    for (const TimedEvent& event : scenario_.events) {
        std::string line = "S," + hex32(event.code);
        if (event.withHandle) line += "," + hex32(event.handle);
        send(fd, line + "," + hexOf(event.payload) + "\r\n", event.delayMs);
    }
}

// The one place where a served client ends: held notes are written, cycles stopped, its links and
// queued data discarded and the socket closed. A second call for the same descriptor does nothing.
// The idle time starts when the last client goes.
void Server::drop(int fd) {
    const auto client = clients_.find(fd);
    if (client == clients_.end()) return;
    if (auto held = client->second.refusals.due(Clock::now(), true)) writeNote(*held);
    endCycles(fd, AllLinks, nullptr);
    clients_.erase(client);  // with its links
    ::close(fd);
    // The system may give the same descriptor number to the next connection, which would then
    // receive the old client's delayed data. A priority queue cannot remove from its middle, so
    // the entries of other clients are moved to a new one.
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> kept;
    while (!pending_.empty()) {
        if (pending_.top().fd != fd) kept.push(pending_.top());
        pending_.pop();
    }
    pending_ = std::move(kept);
    if (clients_.empty()) lastClient_ = Clock::now();
}

void Server::note(int fd, const std::string& text) { writeNote("client " + std::to_string(fd) + ": " + text); }

void Server::writeNote(const std::string& text) {
    const std::string line = "ZORV_EMB: " + text + "\n";
    if (log_.is_open()) {
        // Flushed line by line, so that the log can be followed while the server runs and keeps
        // its last line if the process is killed.
        log_ << line << std::flush;
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

// The limiter either hands the text back to be written now or keeps it until writeDueNotes()
// collects it. A descriptor that is not in clients_, as when accept() turns a connection away,
// uses the shared limiter.
void Server::noteRefusal(int fd, const std::string& text) {
    const auto client = clients_.find(fd);
    NoteLimiter& limiter = client != clients_.end() ? client->second.refusals : unservedRefusals_;
    // The client's number is part of the held text: unserved connections share one limiter.
    const std::string line = "client " + std::to_string(fd) + ": " + text;
    if (auto now = limiter.note(line, Clock::now())) writeNote(*now);
}

// Writes the held notes whose time has come, or with ending set the held ones regardless of time.
// Returns the earliest moment another falls due, from which step() shortens its sleep;
// time_point::max() means there is nothing to wait for.
Server::Clock::time_point Server::writeDueNotes(bool ending) {
    const Clock::time_point now = Clock::now();
    if (auto held = unservedRefusals_.due(now, ending)) writeNote(*held);
    Clock::time_point next = unservedRefusals_.dueAt();
    for (auto& [fd, client] : clients_) {
        if (auto held = client.refusals.due(now, ending)) writeNote(*held);
        next = std::min(next, client.refusals.dueAt());
    }
    return next;
}

// Returns the status instead of answering, so that callers assign it and the failure still passes
// through reply() with the scenario's overrides.
uint32_t Server::refuse(int fd, uint32_t code, const std::string& why) {
    noteRefusal(fd, "request " + hex32(code) + " refused: " + why);
    return 0x50;  // PDU_ERR_INVALID_PARAMETERS
}

// Reads one buffer a call. If more has arrived, poll reports the socket again, so a busy client
// cannot keep the others from their turn. A count of 0 means the peer closed the connection.
void Server::receive(int fd) {
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return drop(fd);
    feed(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
}

// A piece of the stream may hold half a line or several; the client's LineReader keeps the rest
// for the next call. Lines behind one that put the client into closing are left unanswered, and a
// line that is too long is noted but does not stop those after it.
void Server::feed(int fd, std::string_view bytes) {
    auto client = clients_.find(fd);
    if (client == clients_.end() || client->second.closing) return;
    client->second.lines.add(bytes);
    for (std::string line;;) {
        // A line may end the client (a fault, a full queue): look it up again for each.
        client = clients_.find(fd);
        if (client == clients_.end() || client->second.closing) return;
        const LineReader::Got got = client->second.lines.next(line);
        if (got == LineReader::Got::Nothing) return;
        if (got == LineReader::Got::TooLong) {
            noteRefusal(fd, "line over " + std::to_string(MaxLineBytes) + " bytes dropped");
            continue;
        }
        handle(fd, line);
    }
}

// The client may be gone when this returns, because its queue limit was passed or the write
// failed; a later send to it then does nothing. With close set, the connection ends once this data
// and what is queued before it have gone out.
void Server::send(int fd, std::string data, uint32_t delayMs, bool close) {
    const auto client = clients_.find(fd);
    if (client == clients_.end()) return;
    if (client->second.queued() + data.size() > MaxQueuedBytes) {
        note(fd, "dropped: more than " + std::to_string(MaxQueuedBytes) + " bytes wait to go out to it");
        return drop(fd);
    }
    // The short way is barred while older data is due, which would otherwise be overtaken. A close
    // also takes the queue, since flushDue() is where closing gets set.
    if (delayMs == 0 && !close && (pending_.empty() || pending_.top().at > Clock::now())) {
        // Nothing is due before it: straight to the client's queue.
        const bool waiting = client->second.written < client->second.out.size();
        client->second.out += data;
        if (!waiting) write(fd);
        return;
    }
    // Counted before the push moves the data away. Until flushDue() puts the bytes into out, this
    // is the record of them for the client's queue limit.
    client->second.delayed += data.size();
    pending_.push({Clock::now() + std::chrono::milliseconds(delayMs), fd, std::move(data), close, sent_++});
    if (delayMs == 0) flushDue();
}

// write() may drop the client, and drop() replaces pending_. So the entry is taken out of the
// queue before writing, and the top is read anew in each turn.
void Server::flushDue() {
    while (!pending_.empty() && pending_.top().at <= Clock::now()) {
        // The data is moved out; the order of the queue does not depend on it.
        Pending next = std::move(const_cast<Pending&>(pending_.top()));
        pending_.pop();
        const auto client = clients_.find(next.fd);
        if (client == clients_.end()) continue;
        // Bytes still waiting mean a full socket: poll says when it takes more.
        const bool waiting = client->second.written < client->second.out.size();
        client->second.delayed -= next.data.size();
        client->second.out += next.data;
        // Once set, closing stays set. Empty data with close, as the abort fault sends, adds
        // nothing to out; write() then finds nothing left to send and drops the client.
        client->second.closing = client->second.closing || next.close;
        if (!waiting) write(next.fd);
    }
}

// Sends until the buffer is empty or the socket is full; the remainder waits for POLLOUT. The
// client must exist, since at() throws otherwise, and it may be gone afterwards.
void Server::write(int fd) {
    Client& client = clients_.at(fd);
    while (client.written < client.out.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the whole server.
        const ssize_t n = ::send(fd, client.out.data() + client.written, client.out.size() - client.written,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client.written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return drop(fd);  // the peer is gone
        }
    }
    if (client.written == client.out.size()) {
        client.out.clear();
        client.written = 0;
        if (client.closing) drop(fd);
    } else if (client.written > client.out.size() / 2) {
        // The sent part is cut off only when it is more than half, which saves moving the rest
        // after each small write. Of 100000 bytes, 40000 sent are just counted; at 60000 the
        // remaining 40000 move to the front.
        client.out.erase(0, client.written);
        client.written = 0;
    }
}

// A line that cannot be parsed gets a note but no reply to the client. Parsed lines are logged as
// they came, before they take effect, so the log shows a request even if it ends the client.
void Server::handle(int fd, const std::string& line) {
    std::string error;
    const std::optional<Request> request = parseRequest(line, error);
    if (!request) return noteRefusal(fd, "line refused (" + error + "): " + shownLine(line));
    if (log_.is_open()) log_ << line << "\n" << std::flush;
    if (request->onLink) {
        onLink(fd, request->code, request->hCLL, request->payload);
    } else {
        general(fd, request->code, request->payload);
    }
}

// Puts 17 bytes before the body: a zero byte, then type, ComPrimitive handle, tag and the current
// time. An empty handle leaves its field out of the line. The time is that of building the line,
// not of sending it.
std::string Server::eventLine(uint32_t code, const std::string& handle, uint32_t type, uint32_t hCoP, uint32_t tag,
                              const Bytes& body) const {
    Bytes payload{0};
    put32(payload, type);
    put32(payload, hCoP);
    put32(payload, tag);
    put32(payload, now());
    payload.insert(payload.end(), body.begin(), body.end());
    return "S," + hex32(code) + (handle.empty() ? "" : "," + handle) + "," + hexOf(payload) + "\r\n";
}

// Sends the answer to one request. A failure set in the scenario replaces the status here, after
// the command has done its work, so state it changed stays changed. Status 0x60 gives a first byte
// of 1 and the status, and any data is left out; success gives 0, a zero status and the data.
void Server::reply(int fd, uint32_t code, const std::string& head, uint32_t status, Bytes data) {
    const auto failure = scenario_.failures.find(code);
    if (failure != scenario_.failures.end()) status = failure->second;
    Bytes payload{static_cast<uint8_t>(status ? 1 : 0)};
    put32(payload, status);
    if (!status) payload.insert(payload.end(), data.begin(), data.end());
    const std::string line = head + "," + hexOf(payload) + "\r\n";

    const auto fault = scenario_.faults.find(code);
    if (fault == scenario_.faults.end()) return send(fd, line);
    // Copied because the erase destroys the entry. One entry is used up for each reply, so two
    // faults for the same code spoil two replies.
    const Fault f = fault->second;
    scenario_.faults.erase(fault);
    if (f.kind == "late") return send(fd, line, f.delayMs);
    if (f.kind == "silent") return;
    // The first half leaves now and the rest after the given time, or after 50 ms if none is
    // given, so that the reader meets an incomplete line.
    if (f.kind == "split") {
        send(fd, line.substr(0, line.size() / 2));
        return send(fd, line.substr(line.size() / 2), f.delayMs ? f.delayMs : 50);
    }
    if (f.kind == "joined") {
        Bytes body;
        put32(body, 0x8070);
        put32(body, 0);
        return send(fd, line + eventLine(0x4400, "", 0x1303, 0xFFFFFFFF, 0, body));
    }
    if (f.kind == "close") return send(fd, "C\r\n", 0, true);
    if (f.kind == "abort") return send(fd, "", 0, true);
    if (f.kind == "garbage") {
        send(fd, "Zx,garbage\r\n");
        return send(fd, line, 20);
    }
    if (f.kind == "linefeed") return send(fd, "\n" + line);
    if (f.kind == "overrun" || f.kind == "actlen" || f.kind == "maxlen") {
        // Starts as a success, a zero byte and a zero status, so that the reader goes on to the
        // false counts behind it.
        Bytes bad{0, 0, 0, 0, 0};
        if (code == 0x4311) {
            // A byte field: the counts the kind asks for, with two bytes of data.
            put32(bad, 0x1200);
            put32(bad, 12);
            put32(bad, 0x107);
            put32(bad, 3);
            put32(bad, f.kind == "maxlen" ? 0xFFFFFFFF : 2);
            // Two bytes of data follow in each case: overrun claims 200, actlen claims 4 against a
            // maximum of 2, and maxlen keeps the true 2 under its huge maximum.
            put32(bad, f.kind == "actlen" ? 4 : f.kind == "overrun" ? 200 : 2);
            bad.push_back(1);
            bad.push_back(2);
        } else {
            put32(bad, 0x1600);
            put32(bad, 1000);  // entries that are not there
        }
        return send(fd, head + "," + hexOf(bad) + "\r\n");
    }
    // A kind not matched above leaves the reply as it is, though its entry has been used up.
    send(fd, line);
}

// Answers the commands that name no link. Each case fills data or sets a status, and the one
// reply() at the end sends it.
void Server::general(int fd, uint32_t code, const Bytes& payload) {
    const std::string head = "S," + hex32(code);
    Bytes data;
    uint32_t status = 0;
    switch (code) {
        case 0x4200: {  // module list
            put32(data, 0x1600);
            put32(data, 1);
            put32(data, scenario_.moduleType);
            put32(data, 1);
            // The length counts the closing zero byte: "ZORV" is announced as 5.
            put32(data, static_cast<uint32_t>(scenario_.moduleName.size() + 1));
            data.insert(data.end(), scenario_.moduleName.begin(), scenario_.moduleName.end());
            data.push_back(0);
            const std::string info = "ZORV_EMB";
            put32(data, static_cast<uint32_t>(info.size() + 1));
            data.insert(data.end(), info.begin(), info.end());
            data.push_back(0);
            put32(data, moduleConnected_ ? 0x8060 : scenario_.moduleStatus);
            break;
        }
        case 0x4209:
        case 0x420A:
            // The one module has handle 1; another handle is refused. The connected state belongs
            // to the server, not to a client: all clients share it, and drop() does not reset it.
            if (get32(payload, 0) != 1) {
                status = 0x60;
            } else {
                moduleConnected_ = code == 0x4209;
            }
            break;
        case 0x420B:
            put32(data, moduleConnected_ ? 0x8060 : scenario_.moduleStatus);
            put32(data, now());
            put32(data, 0);
            break;
        case 0x420C:
            put32(data, now());
            break;
        case 0x420D: {
            if (!moduleConnected_) {
                status = 0xA3;
                break;
            }
            const uint32_t hCLL = scenario_.duplicateLink ? 0x10 : nextLink_++;
            status = createLink(fd, hCLL, get32(payload, 0));
            // Added even if createLink() failed, because reply() leaves data out when the status
            // is not 0.
            put32(data, hCLL);
            break;
        }
        case 0x420E: {
            if (!moduleConnected_) {
                status = 0xA3;
                break;
            }
            // The name is what follows the first four bytes. The min() keeps the start inside a
            // shorter payload, which gives an empty name.
            const std::string name(payload.begin() + std::min<std::size_t>(4, payload.size()), payload.end());
            const auto object = scenario_.objects.find({get32(payload, 0), name});
            // An unknown name is still a success, with 0xFFFFFFFE in place of the id.
            put32(data, object == scenario_.objects.end() ? 0xFFFFFFFE : object->second);
            break;
        }
        case 0x420F:
            put32(data, 0x1400);
            put32(data, 1);
            put32(data, 1);
            put32(data, 1);
            put32(data, 401);
            break;
        case 0x4210:
            data = scenario_.version;
            break;
        case 0x4211: {  // NumEntries, then hMod and ResourceId of each
            const uint32_t count = get32(payload, 0);
            // Divides rather than multiplies: count * 8 in 32 bits would wrap, and 0x20000001
            // entries would seem to need 8 bytes. The size is tested first because size() - 4
            // would wrap below 4. A payload of 20 bytes has room for 2 entries.
            if (payload.size() < 4 || (payload.size() - 4) / 8 < count) {
                status = refuse(fd, code, std::to_string(count) + " resources in " +
                                              std::to_string(payload.size()) + " bytes");
                break;
            }
            for (uint32_t i = 0; i < count; ++i) put32(data, 0);
            break;
        }
        case 0x4250:  // READ_VBATT
            if (scenario_.vbatt.empty()) {
                status = 0x62;
            } else {
                // With 12500 and 11000 configured, successive reads give 12500, 11000, 11000 and
                // so on. The counter is the server's, so reads by different clients advance the
                // same series.
                put32(data, scenario_.vbatt[std::min(vbattRead_++, scenario_.vbatt.size() - 1)]);
            }
            break;
        case 0x4251:  // SET_ETH_SWITCH_STATE
            if (get32(payload, 4) > 1) status = 0x61;
            break;
        case 0x4252:  // GET_ENTITY_STATUS
            for (const uint32_t value : scenario_.entity) put32(data, value);
            break;
        case 0x4253:
            put32(data, scenario_.powerMode);
            break;
        case 0x4254:
            put32(data, scenario_.ethPin);
            break;
        case 0x4255:  // VEHICLE_ID_REQUEST
        case 0x4256:  // RESET
        case 0x4260:
            break;  // GENERIC
        case 0x4257:
            put32(data, scenario_.ignition);
            break;
        case 0x4258:
            // Replaces the scenario's value, so that 0x4259 gives back what was set last,
            // whichever client set it.
            scenario_.progVoltage = get32(payload, 4);
            break;
        case 0x4259:
            put32(data, scenario_.progVoltage);
            break;
        default:
            status = 0x62;
    }
    reply(fd, code, head, status, std::move(data));
}

// Looks the request up by its exact bytes and builds the event without sending it. A match gives
// 29 bytes of header, the last four being the reply's length, and then the reply; no match gives
// an error event instead.
std::string Server::answerEvent(uint32_t hCLL, uint32_t hCoP, uint32_t tag, const Bytes& request) const {
    const auto response = scenario_.responses.find(request);
    if (response == scenario_.responses.end()) {
        Bytes error;
        put32(error, 0x103);  // no answer: RX timeout
        put32(error, 0);
        return eventLine(0x4402, hex32(hCLL), 0x1302, hCoP, tag, error);
    }
    Bytes body;
    put32(body, 0);  // RxFlag bytes
    put32(body, 0);  // unique response id
    put32(body, 1);  // acceptance id
    put32(body, 0);  // timestamp flag bytes
    put32(body, now());
    put32(body, now());
    body.push_back(1);  // no extra information
    put32(body, static_cast<uint32_t>(response->second.reply.size()));
    body.insert(body.end(), response->second.reply.begin(), response->second.reply.end());
    return eventLine(0x4402, hex32(hCLL), 0x1300, hCoP, tag, body);
}

// Adds an event only when the state really changes: a second StartComm on a started link, or a
// StopComm on a stopped one, adds none.
void Server::changeCommunication(Link& link, uint32_t hCLL, uint32_t copType, std::vector<std::string>& events) const {
    constexpr uint32_t StartComm = 0x8001, StopComm = 0x8002;
    if (copType != StartComm && copType != StopComm) return;
    const bool started = copType == StartComm;
    if (started == link.started) return;
    link.started = started;
    Bytes body;
    put32(body, started ? 0x8052 : 0x8051);
    events.push_back(eventLine(0x4402, hex32(hCLL), 0x1301, 0xFFFFFFFF, 0, body));
}

// Answers the commands that name a link. Events are collected and sent after the reply, so that
// the client reads the answer to its request first. The link reference dies with 0x4315 and with a
// dropped client, so it must not be used after reply().
void Server::onLink(int fd, uint32_t code, uint32_t hCLL, const Bytes& payload) {
    const std::string head = "S," + hex32(code) + "," + hex32(hCLL);
    std::map<uint32_t, Link>& links = clients_.at(fd).links;  // a client sees only its own links
    const auto found = links.find(hCLL);
    if (found == links.end()) return reply(fd, code, head, 0x60, {});
    Link& link = found->second;
    Bytes data;
    uint32_t status = 0;
    std::vector<std::string> events;
    switch (code) {
        case 0x430B:
            // A handle other than 0xFFFFFFFF asks about a ComPrimitive, which is reported as
            // finished without a lookup. For the link itself started is tested before online,
            // because a started link is online too.
            put32(data, get32(payload, 4) != 0xFFFFFFFF ? 0x8012
                        : link.started                  ? 0x8052
                        : link.online                   ? 0x8051
                                                        : 0x8050);
            put32(data, now());
            put32(data, 0);
            break;
        case 0x430F:
            if (link.table.empty()) {
                put32(data, 0x1700);
                put32(data, 0);
            } else {
                data = link.table;
            }
            break;
        case 0x4310: {
            Bytes table(payload.begin() + std::min<std::size_t>(4, payload.size()), payload.end());
            // The room is asked for with the old and the new size before anything changes, so a
            // refusal leaves the old table in place.
            status = store(fd, code, link.table.size(), table.size());
            if (status == 0) putTable(link, std::move(table));
            break;
        }
        case 0x4311: {
            const auto param = link.params.find(get32(payload, 4));
            if (param == link.params.end()) {
                status = 0x63;
            } else {
                data = param->second;
            }
            break;
        }
        case 0x4312: {
            // 20 bytes are the module handle and the four numbers before the value: item type, id,
            // data type and class. The entry is kept from byte 4 on, so 0x4311 can return it
            // unchanged.
            if (payload.size() < 20) {
                status = 0x50;
                break;
            }
            const auto old = link.params.find(get32(payload, 8));
            // A new value replaces the old one, whose size is given back in the same step.
            // EntryBytes is added to both, so that many tiny entries have a cost as well.
            status = store(fd, code, old == link.params.end() ? 0 : old->second.size() + EntryBytes,
                           payload.size() - 4 + EntryBytes);
            if (status == 0) putParam(link, get32(payload, 8), Bytes(payload.begin() + 4, payload.end()));
            break;
        }
        case 0x4313: {  // hMod, CoPType, CoPDataSize, the data, control data, CoP tag
            const uint32_t size = get32(payload, 8);
            // Subtracts only after the check for 12 bytes, and never adds to size, which could
            // wrap. A payload of 20 bytes can hold at most 8 bytes of data.
            if (payload.size() < 12 || payload.size() - 12 < size) {
                status = refuse(fd, code, "CoP data of " + std::to_string(size) + " bytes in " +
                                              std::to_string(payload.size()) + " bytes");
                break;
            }
            if (!link.online) {
                status = 0x40;
                break;
            }
            const Bytes request(payload.begin() + 12, payload.begin() + 12 + static_cast<std::ptrdiff_t>(size));
            const uint32_t tag = payload.size() >= 4 ? get32(payload, payload.size() - 4) : 0;
            // Taken after the refusals above, so these use up no number. The counter is shared by
            // the clients, which keeps handles of different clients apart.
            const uint32_t hCoP = nextCoP_++;
            put32(data, hCoP);
            Bytes executing, finished;
            put32(executing, 0x8011);
            put32(finished, 0x8012);
            const std::string handle = hex32(hCLL);
            events.push_back(eventLine(0x4402, handle, 0x1301, hCoP, tag, executing));
            // True means the request was taken as a cyclic one: the client gets the reply and the
            // EXECUTING event now, and the results come later from the due cycles. With a status
            // set it was refused, and no event is sent.
            if (startCycles(fd, hCLL, hCoP, payload, status)) {
                if (status) return reply(fd, code, head, status, {});
                reply(fd, code, head, status, std::move(data));
                return send(fd, events.front());
            }
            const auto response = scenario_.responses.find(request);
            const uint32_t delay = response != scenario_.responses.end() ? response->second.delayMs : 0;
            // A request without data gets no result event, just the two status events and, for a
            // start or stop, the change of the link.
            if (!request.empty()) events.push_back(answerEvent(hCLL, hCoP, tag, request));
            changeCommunication(link, hCLL, get32(payload, 4), events);
            events.push_back(eventLine(0x4402, handle, 0x1301, hCoP, tag, finished));
            reply(fd, code, head, status, std::move(data));
            // Joined into one string, the events stay in order and share one delay. The reply does
            // not wait for it, and the timestamps are those from before the delay.
            std::string all;
            for (const std::string& e : events) all += e;
            return send(fd, all, delay);
        }
        case 0x4314:
            if (!cancelCycles(fd, hCLL, get32(payload, 4), events)) status = 0x60;
            break;
        case 0x4315:
            // Cycles stop first and the link's stored bytes are given back while it still exists;
            // the erase then ends it.
            endCycles(fd, hCLL, nullptr);
            release(fd, link.stored);
            links.erase(found);
            break;
        case 0x4316:
        case 0x4317: {
            // The cycles' closing events are collected before the link's own event, so the client
            // sees them end before the link goes offline.
            if (code == 0x4317) endCycles(fd, hCLL, &events);
            link.online = code == 0x4316;
            link.started = false;
            Bytes body;
            put32(body, link.online ? 0x8051 : 0x8050);
            events.push_back(eventLine(0x4402, hex32(hCLL), 0x1301, 0xFFFFFFFF, 0, body));
            if (code == 0x4316) {
                // These come on top of the regular event: a burst of 3 makes 4 equal events.
                for (uint32_t i = 0; i < scenario_.burst; ++i)
                    events.push_back(eventLine(0x4402, hex32(hCLL), 0x1301, 0xFFFFFFFF, 0, body));
            }
            break;
        }
        // Accepted without effect: the client gets an empty success.
        case 0x4318:
        case 0x4319:
        case 0x4350:  // the link I/O controls: filters and queues
        case 0x4351:
        case 0x4352:
        case 0x4353:
        case 0x4354:
        case 0x4355:
        case 0x4356:
        case 0x4357:
            break;
        default:
            status = 0x62;
    }
    reply(fd, code, head, status, std::move(data));
    std::string all;
    for (const std::string& e : events) all += e;
    if (!all.empty()) send(fd, all);
}

}  // namespace zorvemb
