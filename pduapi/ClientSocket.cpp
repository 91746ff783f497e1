/*
 * Keeps one TCP connection to a server on the loopback address, sends commands as lines and lets a
 * reader thread match the replies to waiting calls through reply slots, one general and one per
 * link. Events from the same stream go into the system's, the module's or a link's ring and are
 * announced by client callbacks on the reader thread; lost communication is announced on a
 * notifier thread. After stop no connection can be made again. Locks nest in the order
 * connectLock_, sendLock_, recordsLock_, and callbacks run with none of them held.
 */
#include "pduapi/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pduapi/Format.h"
#include "pduapi/SimuItems.h"
#include "platform/text/Utf8.h"

namespace zorvpdu {

namespace {

// Longest wait for another call on the same slot to finish. It comes on top of the timeout the
// caller gives for the reply.
constexpr auto LockWait = std::chrono::milliseconds(5000);
// Limits one recv, not one line: a longer line arrives in several blocks and is joined by the
// splitter.
constexpr std::size_t ReceiveBlock = 9999;
// Limit for each link, so that tags of primitives whose events never come cannot pile up without
// end.
constexpr std::size_t MaxTags = 4096;

// The object whose reader or notifier thread this is.
thread_local const CClientSocket* ownThreadOf = nullptr;
// The socket the reader thread this is reads (a reply to a call made on it cannot be read while
// the call waits).
thread_local int readingFd = -1;

const char* eventText(T_PDU_EVT_DATA event) {
    return event == PDU_EVT_DATA_LOST ? "PDU_EVT_DATA_LOST" : "PDU_EVT_DATA_AVAILABLE";
}

}  // namespace

bool isSelfConnection(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return false;
    return localSize == peerSize && std::memcmp(&local, &peer, localSize) == 0;
}

CClientSocket::CClientSocket(Trace& trace, CALLBACKFNC systemCallback, CALLBACKFNC moduleCallback, void* apiTag)
    : trace_(trace), apiTag_(apiTag), systemCallback_(systemCallback), moduleCallback_(moduleCallback) {}

CClientSocket::~CClientSocket() {
    stop();
    // Only when destroyed on a thread of its own, which the owner avoids.
    for (Reader& reader : endedReaders_) reader.thread.detach();
    // Destroying a std::thread that is still joinable terminates the process, so whatever stop()
    // could not join has to be detached.
    if (notifier_.joinable()) notifier_.detach();
    if (fd_ >= 0) ::close(fd_.exchange(-1));
}

// True on a reader or notifier thread of whichever object, not just of one given object.
bool CClientSocket::onAnyOwnThread() { return ownThreadOf != nullptr; }

// connectLock_ is held for the whole attempt, so a stop() from another thread waits up to `wait`
// before it takes effect. An existing connection counts as success and the port is then not looked
// at.
bool CClientSocket::connectClient(uint16_t port, std::chrono::milliseconds wait) {
    std::unique_lock held(connectLock_);
    if (stopped_) return false;
    if (connected_) return true;
    // The reader of the previous connection ends by itself; those that have ended are joined
    // here, once the lock is released.
    if (reader_.thread.joinable()) endedReaders_.push_back(std::move(reader_));
    std::vector<std::thread> ended;
    for (auto it = endedReaders_.begin(); it != endedReaders_.end();) {
        // A reader that has not ended stays listed. It may be the calling thread itself, inside a
        // callback, or may still need connectLock_ to finish; joining it here would deadlock. The
        // acquire pairs with the release store at the reader's end.
        if (!it->ended->load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        ended.push_back(std::move(it->thread));
        it = endedReaders_.erase(it);
    }
    const bool connected = open(port, wait);
    held.unlock();
    for (std::thread& thread : ended) thread.join();
    return connected;
}

// The caller holds connectLock_. On failure the new descriptor is closed and the object's state is
// left as it was.
bool CClientSocket::open(uint16_t port, std::chrono::milliseconds wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        trace_.line(TraceDebug, format("socket failed with error: %d\n", errno));
        return false;
    }
    // Sends each short request at once instead of holding it back until earlier data is
    // acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without blocking, so that a listener that lets the connection wait (its queue full) is
    // given up at the end of `wait`; once made, the socket blocks as before.
    int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        const auto end = std::chrono::steady_clock::now() + wait;
        // Stands unless poll reports the socket ready or fails. When it is ready, getsockopt
        // overwrites it with the real outcome, 0 for a connection made.
        error = ETIMEDOUT;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            pollfd p{fd, POLLOUT, 0};
            // The remaining time is rounded up: with 0.4 ms left, poll gets 1 rather than 0, which
            // would return at once. It is computed anew after an interrupted poll, so signals do
            // not lengthen the wait.
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
            if (ready < 0 && errno == EINTR) continue;
            socklen_t size = sizeof error;
            if (ready < 0 || (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)) error = errno;
            break;
        }
    }
    // The reader relies on a blocking socket: a recv without data would otherwise fail at once and
    // be taken for the end of the connection.
    if (error == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (error != 0) {
        trace_.line(TraceDebug, "connectClient - connect = SOCKET_ERROR\n");
        trace_.line(TraceDebug, format("connect failed with error: %d\n", error));
        ::close(fd);
        return false;
    }
    // Nothing listened, and the kernel gave the port itself as the local end: a connection to
    // itself, which would also keep the server from listening there. Reset, the port is free at
    // once (no TIME-WAIT).
    if (isSelfConnection(fd)) {
        trace_.line(TraceDebug, "connectClient - connect = SOCKET_ERROR\n");
        trace_.line(TraceDebug, format("connect failed: connected to itself on port %u\n", port));
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        return false;
    }
    // The order matters. The slots are made ready and the old links dropped before connected_ lets
    // calls through, and fd_ is set before the reader starts, because a reader that finds another
    // descriptor there gives up.
    fd_ = fd;
    general_.reopen();
    dropLinks();
    connected_ = true;
    // Shared by the thread and its Reader entry, so the flag stays valid for whichever of the two
    // lasts longer.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    reader_.thread = std::thread([this, fd, ended] {
        readLoop(fd);
        ended->store(true, std::memory_order_release);
    });
    reader_.ended = std::move(ended);
    return true;
}

// Safe to call repeatedly, also from a callback: the calling thread is left out of the joining.
// From another thread it returns only when the reader and notifier threads have ended, so it waits
// for a callback that is still running.
void CClientSocket::stop() {
    const std::thread::id self = std::this_thread::get_id();
    // Joined only after the locks are released: a reader takes connectLock_ on its way out, and
    // the notifier takes notifierLock_ again after each callback.
    std::vector<std::thread> threads;
    {
        std::lock_guard held(connectLock_);
        stopped_ = true;
        const int fd = fd_;
        // Only wakes the reader from recv; closing is left to the reader. It clears fd_ under
        // connectLock_ before it closes, so this number cannot already belong to some other file.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (reader_.thread.joinable()) endedReaders_.push_back(std::move(reader_));
        // The calling thread stays listed, for a later stop from another thread.
        for (auto it = endedReaders_.begin(); it != endedReaders_.end();) {
            if (it->thread.get_id() == self) {
                ++it;
                continue;
            }
            threads.push_back(std::move(it->thread));
            it = endedReaders_.erase(it);
        }
    }
    markDisconnected();
    {
        std::lock_guard held(notifierLock_);
        // Notices not yet delivered are given up, so the notifier ends after the callback it is
        // in.
        notices_.clear();
        if (notifier_.joinable() && notifier_.get_id() != self) threads.push_back(std::move(notifier_));
    }
    for (std::thread& thread : threads) thread.join();
}

// Runs while a new connection is being set up. Handles from the previous connection are unknown
// afterwards and their commands give PDU_ERR_INVALID_HANDLE.
void CClientSocket::dropLinks() {
    std::map<uint32_t, std::shared_ptr<Link>> dropped;
    {
        std::lock_guard records(recordsLock_);
        // Swapped out so that closing the slots and writing the trace happen without recordsLock_.
        dropped.swap(links_);
    }
    for (auto& [hCLL, record] : dropped) {
        record->slot.close();  // a command still holding the record sends nothing on the new connection
        trace_.line(TraceDebug, format("link %08x dropped: the server forgot it with the connection\n", hCLL));
    }
}

// The links stay registered, so their queued events can still be fetched; the next successful
// connection drops them.
void CClientSocket::markDisconnected() {
    // Cleared before recordsLock_ is taken. A link being added meanwhile either is in the map in
    // time for the loop below or sees false in addCll and closes its own slot.
    connected_ = false;
    general_.close();
    std::lock_guard records(recordsLock_);
    for (auto& [hCLL, link] : links_) link->slot.close();
}

// sendLock_ covers the whole line, so lines from several threads never mix on the wire. False
// means the line was not sent completely.
bool CClientSocket::send(const std::string& line, ReplySlot* slot) {
    std::lock_guard held(sendLock_);
    const int fd = fd_;
    if (!connected_ || fd < 0) return false;
    trace_.socketData(TraceSocket, line, true);
    // The stamp is taken before the first byte leaves, while the reader stamps a block after
    // receiving it. A reply therefore has a higher stamp than its request: if the request gets 7,
    // a line stamped 6 was on its way before and cannot answer it.
    if (slot && !slot->sent(stamps_.fetch_add(1) + 1)) return false;
    std::size_t done = 0;
    while (done < line.size()) {
        // The kernel may take only part of the line, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The server may have got half a line, after which nothing sent could be told apart, so
        // the connection is given up.
        if (n <= 0) {
            ::shutdown(fd, SHUT_RDWR);
            markDisconnected();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Does not close the descriptor: the shutdown ends the reader's recv, and the reader cleans up.
// sendLock_ keeps fd_ from being cleared and closed in between.
void CClientSocket::endConnection() {
    std::lock_guard held(sendLock_);
    const int fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    markDisconnected();
}

// Allows one call at a time on a slot, whose mutex is held from before the request until the reply
// or timeout. `data` is written only on success.
T_PDU_ERROR CClientSocket::command(ReplySlot& slot, bool general, const std::string& line, uint16_t code,
                                   std::size_t maxReply, std::chrono::milliseconds timeout, Bytes& data,
                                   std::optional<uint32_t> paramId) {
    const std::string_view kind = general ? "General" : "Cll";
    const bool debug = trace_.passes(TraceDebug);  // the lines below are made only when written
    // Made from a callback on the reader thread, no reply can be read until the callback returns;
    // nor can the command that holds the slot get its own, so the slot is not waited for.
    const bool onReader = readingFd >= 0 && ownThreadOf == this && readingFd == fd_;
    std::unique_lock held(slot.command, std::defer_lock);
    if (onReader ? !held.try_lock() : !held.try_lock_for(LockWait)) {
        if (debug) trace_.line(TraceDebug, "*** Get " + std::string(kind) + " Command Mutex Failed\n");
        return onReader ? PDU_ERR_COMM_PC_TO_VCI_FAILED : PDU_ERR_FCT_FAILED;
    }
    if (debug) trace_.line(TraceDebug, "*** Get " + std::string(kind) + " Command Mutex Success\n");
    // Stays the result when the request could not be sent, when no reply came, or when its size is
    // out of range.
    T_PDU_ERROR status = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    if (onReader) {
        // The request goes out, but the caller still gets the failure status, as the outcome
        // cannot be known before the callback returns.
        if (slot.beginUnanswered(code, paramId) && send(line, &slot)) {
            (void)slot.wait();  // leaves the reply expected late
            trace_.line(TraceDebug, format("command %04x on the reader thread: its reply is read later\n", code));
        } else {
            slot.abandon();
        }
    } else if (!slot.begin(code, paramId, timeout)) {
        // An earlier call's reply to this code is still to come and could be taken for this one's.
        // While the reader runs a callback no reply can be read: it is still expected, and the
        // connection stays.
        if (callbackFd_.load() >= 0 && callbackFd_.load() == fd_) {
            trace_.line(TraceDebug, format("late reply %04x not read while a callback runs: not sent\n", code));
        } else {
            trace_.line(TraceDebug, format("late reply %04x did not come: connection ended\n", code));
            endConnection();
        }
    } else if (!send(line, &slot)) {
        slot.abandon();
    } else {
        const std::optional<Bytes> reply = slot.wait();
        // Byte 0 tells failure, bytes 1 to 4 hold the error code and the rest is data. A reply of
        // 9 bytes thus gives 4 bytes of data, one of 5 bytes none. maxReply counts the 5 leading
        // bytes too.
        if (reply && reply->size() >= 5 && reply->size() <= maxReply) {
            PayloadReader in(*reply, 1);
            uint32_t failure = 0;
            in.u32(failure);
            if ((*reply)[0] != 0) {
                status = static_cast<T_PDU_ERROR>(failure);
            } else {
                data.assign(reply->begin() + 5, reply->end());
                status = PDU_STATUS_NOERROR;
            }
        }
    }
    if (debug) trace_.line(TraceDebug, "*** Release " + std::string(kind) + " Command Mutex\n");
    return status;
}

T_PDU_ERROR CClientSocket::generalCommand(uint16_t code, const Bytes& payload, std::size_t maxReply,
                                          std::chrono::milliseconds timeout, Bytes& data) {
    // Only an early way out; the connection can still end after this, and send checks again under
    // its lock.
    if (!connected_) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    return command(general_, true, generalRequest(code, payload), code, maxReply, timeout, data, std::nullopt);
}

T_PDU_ERROR CClientSocket::linkCommand(uint32_t hCLL, uint16_t code, const Bytes& payload, std::size_t maxReply,
                                       std::chrono::milliseconds timeout, Bytes& data,
                                       std::optional<uint32_t> paramId) {
    // The shared pointer keeps the slot alive for the whole call even if the link is removed or
    // dropped meanwhile. Checked before the connection, so an unknown handle is reported as such
    // even when disconnected.
    const std::shared_ptr<Link> record = link(hCLL);
    if (!record) return PDU_ERR_INVALID_HANDLE;
    if (!connected_) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    return command(record->slot, false, linkRequest(code, hCLL, payload), code, maxReply, timeout, data, paramId);
}

std::shared_ptr<CClientSocket::Link> CClientSocket::link(uint32_t hCLL) const {
    std::lock_guard held(recordsLock_);
    const auto it = links_.find(hCLL);
    return it == links_.end() ? nullptr : it->second;
}

// Returns 0 when added, -1 when the handle is already present and 1 when MaxLinks are registered.
// A duplicate leaves the existing record unchanged.
int CClientSocket::addCll(uint32_t hCLL, uint32_t hMod, void* tag) {
    std::lock_guard held(recordsLock_);
    if (links_.count(hCLL)) return -1;
    if (links_.size() >= MaxLinks) return 1;
    auto record = std::make_shared<Link>();
    record->hCLL = hCLL;
    record->hMod = hMod;
    record->tag = tag;
    if (!connected_) record->slot.close();
    links_.emplace(hCLL, std::move(record));
    return 0;
}

bool CClientSocket::removeCll(uint32_t hCLL) {
    std::lock_guard held(recordsLock_);
    return links_.erase(hCLL) > 0;
}

bool CClientSocket::hasCll(uint32_t hCLL) const { return link(hCLL) != nullptr; }

// Gives a number that stands for the client's pointer, so the pointer itself need not be sent;
// queueEvent turns the token of an event back into the tag. 0 means no tag and is also returned
// for an unknown link.
uint32_t CClientSocket::tagToken(uint32_t hCLL, void* tag) {
    if (!tag) return 0;
    std::lock_guard held(recordsLock_);
    const auto it = links_.find(hCLL);
    if (it == links_.end()) return 0;
    Link& record = *it->second;
    const uint32_t token = record.nextToken++;
    // 0 is reserved, so the counter skips it when it wraps round.
    if (record.nextToken == 0) record.nextToken = 1;
    record.tags[token] = tag;
    // The 4097th entry pushes one out. An event whose token is no longer found is delivered with a
    // null tag.
    if (record.tags.size() > MaxTags) record.tags.erase(record.tags.begin());
    return token;
}

// Runs once for each connection and ends when the peer closes, recv fails, the connection was
// replaced, a close line arrives or a reply matches no call.
void CClientSocket::readLoop(int fd) {
    ownThreadOf = this;
    readingFd = fd;
    LineSplitter splitter;
    char buffer[ReceiveBlock];
    uint64_t partialStamp = 0;  // of the receive that began the unfinished line
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A connection replaced meanwhile (its late reply still buffered): what it brings belongs
        // to no call made on the new one.
        if (fd_.load() != fd) break;
        const uint64_t stamp = stamps_.fetch_add(1) + 1;
        const std::string_view block(buffer, static_cast<std::size_t>(n));
        trace_.socketData(TraceSocket, block, false);
        const bool carried = splitter.holdsPartial();
        const std::vector<ReceivedLine> lines = splitter.feed(block);
        bool closed = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ReceivedLine& line = lines[i];
            if (i > 0) trace_.line(TraceDebug, "*** split Msg ***\n");
            if (!line.cut && line.text.front() == 'C') {
                closed = true;
                break;
            }
            // Only the first line can have begun in an earlier block, and it keeps that block's
            // stamp. Example: a line begun in block 4 and completed in block 9 is dispatched with
            // 4, the next line of block 9 with 9.
            if (!dispatch(line, i == 0 && carried ? partialStamp : stamp)) {
                closed = true;
                break;
            }
        }
        if (closed) break;
        // Kept only while the same unfinished line grows through further blocks; once a line was
        // completed, whatever remains began in this block.
        if (!carried || !lines.empty()) partialStamp = stamp;
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        // The connection may have been replaced meanwhile: only its own is marked ended.
        std::lock_guard connecting(connectLock_);
        std::lock_guard sending(sendLock_);
        // fd_ is cleared under both locks before the close below frees the number. Code that shuts
        // down fd_ holds one of these locks, so it cannot hit a descriptor the system has handed
        // out again.
        if (fd_ == fd) {
            fd_ = -1;
            markDisconnected();
        }
    }
    ::close(fd);
}

// False only for a reply no call awaits, upon which the reader ends the connection. Replies for
// links no longer registered are ignored and events do not affect the result.
bool CClientSocket::dispatch(const ReceivedLine& received, uint64_t stamp) {
    std::optional<ServerLine> line = received.cut ? std::nullopt : parseServerLine(received.text);
    if (!line) {
        trace_.line(TraceDebug, "dropped line: " +
                                    clientText(std::string(vorm::text::utf8Prefix(received.text, 64)).c_str()) + "\n");
        return dropReply(received, stamp);
    }
    bool matched = true;
    switch (line->kind) {
        case ServerLine::Kind::GeneralReply:
            if (line->code <= 0xFFFF)
                matched = general_.deliver(static_cast<uint16_t>(line->code), std::move(line->payload), stamp);
            break;
        case ServerLine::Kind::LinkReply:
            if (const std::shared_ptr<Link> record = link(line->handle))
                matched = record->slot.deliver(static_cast<uint16_t>(line->code), std::move(line->payload), stamp);
            break;
        case ServerLine::Kind::SystemEvent:
        case ServerLine::Kind::ModuleEvent:
        case ServerLine::Kind::LinkEvent:
            queueEvent(*line);
            break;
        case ServerLine::Kind::Close:
            break;
    }
    // The payload may have been moved away by now; the text uses just kind, code and handle.
    if (!matched) unmatched(*line);
    return matched;
}

// For a line that cannot be used as a whole but whose beginning may still name the reply. The slot
// is then told that its reply came unusable; without a readable head the line is just skipped.
bool CClientSocket::dropReply(const ReceivedLine& received, uint64_t stamp) {
    const std::optional<ServerLine> head = replyHeadOf(received.text);
    if (!head || head->code > 0xFFFF) return true;
    bool matched = true;
    if (head->kind == ServerLine::Kind::GeneralReply) {
        matched = general_.unusable(static_cast<uint16_t>(head->code), stamp);
    } else if (const std::shared_ptr<Link> record = link(head->handle)) {
        matched = record->slot.unusable(static_cast<uint16_t>(head->code), stamp);
    }
    if (!matched) unmatched(*head);
    return matched;
}

void CClientSocket::unmatched(const ServerLine& line) {
    trace_.line(TraceDebug, line.kind == ServerLine::Kind::LinkReply
                                ? format("reply %04x of link %08x awaited by no call: connection ended\n", line.code,
                                         line.handle)
                                : format("reply %04x awaited by no call: connection ended\n", line.code));
}

// Runs on the reader thread. The callback is chosen under recordsLock_ but called after its
// release, since client code may call back into methods that take the same lock.
void CClientSocket::queueEvent(const ServerLine& line) {
    const bool onLink = line.kind == ServerLine::Kind::LinkEvent;
    if (line.kind == ServerLine::Kind::ModuleEvent && line.handle != ModuleHandle) return;
    std::shared_ptr<Link> record;
    if (onLink && !(record = link(line.handle))) return;
    uint32_t token = 0;
    PDU_EVENT_ITEM* item = decodeEvent(line.payload, onLink, token);
    if (!item) {
        trace_.line(TraceDebug, "dropped event: payload too short\n");
        return;
    }
    CALLBACKFNC callback = nullptr;
    EventRing* ring = &systemRing_;
    Level level = Level::System;
    uint32_t hMod = PDU_HANDLE_UNDEF, hCLL = PDU_HANDLE_UNDEF;
    void* cllTag = nullptr;
    {
        std::lock_guard held(recordsLock_);
        callback = systemCallback_;
        if (line.kind == ServerLine::Kind::ModuleEvent) {
            ring = &moduleRing_;
            level = Level::Module;
            hMod = ModuleHandle;
            if (moduleCallback_) callback = moduleCallback_;
        } else if (onLink) {
            ring = &record->ring;
            level = Level::Link;
            hMod = record->hMod;
            hCLL = record->hCLL;
            cllTag = record->tag;
            // From general to specific, the later assignment winning: system, then module, then
            // the link's own. A link without its own callback in a module without one reports to
            // the system's.
            if (record->hMod == ModuleHandle && moduleCallback_) callback = moduleCallback_;
            if (record->callback) callback = record->callback;
            const auto tag = record->tags.find(token);
            item->pCoPTag = tag == record->tags.end() ? nullptr : tag->second;
            if (item->ItemType == PDU_IT_ERROR && item->pData) {
                const auto* error = static_cast<const PDU_ERROR_DATA*>(item->pData);
                // Stored before the push, so the last error is known even if the ring has no room
                // for the event.
                record->lastError = {error->ErrorCodeId, item->hCop, item->Timestamp, error->ExtraErrorInfoId};
            }
        }
    }
    bool wasEmpty = false;
    // The item must be complete here: once in the ring, another thread can take it at once.
    const EventRing::Push pushed = ring->push(item, wasEmpty);
    if (pushed == EventRing::Push::NotLocked) {
        trace_.line(TraceDebug, "dropped event: ring lock not had\n");
        return;
    }
    if (pushed == EventRing::Push::Full) {
        notify(callback, PDU_EVT_DATA_LOST, level, hMod, hCLL, cllTag);
    } else if (wasEmpty) {
        notify(callback, PDU_EVT_DATA_AVAILABLE, level, hMod, hCLL, cllTag);
    }
}

void CClientSocket::notify(CALLBACKFNC callback, T_PDU_EVT_DATA event, Level level, uint32_t hMod, uint32_t hCLL,
                           void* tag) {
    if (!callback) return;
    const char* word = level == Level::Link ? "CLL" : level == Level::Module ? "MODULE" : "System";
    const std::string function = pointerText(reinterpret_cast<const void*>(callback));
    trace_.line(TraceDpdu, format("***> Callback %s %s Function=", word, eventText(event)) + function +
                               format("  hMod=0x%08x  hCll=0x%08x  pCllTag=", hMod, hCLL) + pointerText(tag) +
                               "  pAPITag=" + pointerText(apiTag_) + "\n");
    // Marked only on a reader thread: a callback of the notifier thread leaves the mark of one
    // that the reader may be running.
    const bool onReader = readingFd >= 0;
    if (onReader) callbackFd_.store(readingFd);
    callback(event, hMod, hCLL, tag, apiTag_);
    if (onReader) {
        // Clears only its own mark: the reader of a newer connection may have stored its
        // descriptor meanwhile.
        int running = readingFd;
        callbackFd_.compare_exchange_strong(running, -1);
    }
    trace_.line(TraceDpdu, format("<*** Callback %s %s Function=", word, eventText(event)) + function + "\n");
}

// An undefined hMod selects the system ring whatever hCLL is; otherwise an undefined hCLL selects
// the module ring. The local shared pointer keeps a link's ring alive during the pop, even if the
// link is removed.
T_PDU_ERROR CClientSocket::popEventItem(uint32_t hMod, uint32_t hCLL, PDU_EVENT_ITEM*& item) {
    item = nullptr;
    EventRing* ring = &systemRing_;
    std::shared_ptr<Link> record;
    if (hMod != PDU_HANDLE_UNDEF) {
        if (hCLL == PDU_HANDLE_UNDEF) {
            if (hMod != ModuleHandle) return PDU_ERR_INVALID_HANDLE;
            ring = &moduleRing_;
        } else {
            record = link(hCLL);
            if (!record) return PDU_ERR_INVALID_HANDLE;
            ring = &record->ring;
        }
    }
    switch (ring->pop(item)) {
        case EventRing::Pop::Taken:
            return PDU_STATUS_NOERROR;
        case EventRing::Pop::Empty:
            return PDU_ERR_EVENT_QUEUE_EMPTY;
        default:
            return PDU_ERR_FCT_FAILED;
    }
}

// -1 stands for an unknown link, to tell it from a known one with nothing to clear.
long CClientSocket::clearLinkEvents(uint32_t hCLL) {
    const std::shared_ptr<Link> record = link(hCLL);
    return record ? static_cast<long>(record->ring.clear()) : -1;
}

// Copied under the lock the reader holds when it writes the error, so the fields belong to one
// event.
T_PDU_ERROR CClientSocket::getLastError(uint32_t hCLL, LastError& error) {
    std::lock_guard held(recordsLock_);
    const auto it = links_.find(hCLL);
    if (it == links_.end()) return PDU_ERR_INVALID_HANDLE;
    error = it->second->lastError;
    return PDU_STATUS_NOERROR;
}

// A null callback makes later events fall back to the next wider level. An event whose callback
// was already chosen still goes to the old one, so that function must stay callable for a while
// after the change.
bool CClientSocket::setCallback(uint32_t hMod, uint32_t hCLL, CALLBACKFNC callback) {
    std::lock_guard held(recordsLock_);
    if (hMod == PDU_HANDLE_UNDEF) {
        systemCallback_ = callback;
        return true;
    }
    if (hCLL != PDU_HANDLE_UNDEF) {
        const auto it = links_.find(hCLL);
        if (it == links_.end()) return false;
        it->second->callback = callback;
        return true;
    }
    if (hMod != ModuleHandle) return false;
    moduleCallback_ = callback;
    return true;
}

// Queues the error in the module ring even when there is no callback, so that it can still be
// fetched. The callback runs on the notifier thread, never on the caller's, which may hold locks
// of its own.
void CClientSocket::postLostCommunication() {
    auto* item = new PDU_EVENT_ITEM{PDU_IT_ERROR, PDU_HANDLE_UNDEF, nullptr, 0,
                                    new PDU_ERROR_DATA{PDU_ERR_EVT_LOST_COMM_TO_VCI, 0}};
    CALLBACKFNC callback = nullptr;
    {
        std::lock_guard held(recordsLock_);
        callback = moduleCallback_ ? moduleCallback_ : systemCallback_;
    }
    bool wasEmpty = false;
    const EventRing::Push pushed = moduleRing_.push(item, wasEmpty);
    if (pushed == EventRing::Push::NotLocked || !callback) return;
    if (pushed == EventRing::Push::Added && !wasEmpty) return;
    const T_PDU_EVT_DATA event = pushed == EventRing::Push::Full ? PDU_EVT_DATA_LOST : PDU_EVT_DATA_AVAILABLE;
    std::lock_guard held(notifierLock_);
    // stop() sets stopped_ before it takes notifierLock_, so once it has collected the notifier no
    // new one can start.
    if (stopped_) return;
    notices_.push_back({callback, event});
    // The running thread looks at notices_ again under this lock before it ends, so it will find
    // the new entry.
    if (notifierRunning_) return;
    if (notifier_.joinable()) notifier_.join();  // past its last callback: it only returns
    notifierRunning_ = true;
    notifier_ = std::thread([this] { notifierLoop(); });
}

// Delivers until the queue is empty and then ends; a later notice starts a new thread.
void CClientSocket::notifierLoop() {
    ownThreadOf = this;
    std::unique_lock held(notifierLock_);
    while (!notices_.empty()) {
        const Notice notice = notices_.front();
        notices_.pop_front();
        // Released during the callback, which may itself lead to postLostCommunication or stop.
        held.unlock();
        const std::string function = pointerText(reinterpret_cast<const void*>(notice.callback));
        trace_.line(TraceDpdu, format("***> Callback %s Function=", eventText(notice.event)) + function +
                                   format("  hMod=0x%08x  hCll=0x%08x  pCllTag=", ModuleHandle, PDU_HANDLE_UNDEF) +
                                   pointerText(nullptr) + "  pAPITag=" + pointerText(apiTag_) + "\n");
        notice.callback(notice.event, ModuleHandle, PDU_HANDLE_UNDEF, nullptr, apiTag_);
        trace_.line(TraceDpdu, format("<*** Callback %s Function=", eventText(notice.event)) + function + "\n");
        held.lock();
    }
    // Cleared under the same hold of the lock that found the queue empty, so no notice can slip in
    // between and be left undelivered.
    notifierRunning_ = false;
}

}  // namespace zorvpdu
