#pragma once
// The library's connection to the local server program: one TCP connection to 127.0.0.1 at the
// configured port, a reader thread, one command slot for general commands and one per
// ComLogicalLink, and the event rings of the system, module 1 and each link with their callbacks.
//
// The reader thread of a connection reads only that connection's socket and closes it when it
// ends (the socket shut down by stop, a failed send or the server's close). Lines go out whole
// under a send lock, without SIGPIPE. Callbacks run on the reader thread without a lock of this
// object held; lost-communication callbacks run on a notifier thread. Nothing waits for these
// threads while holding what a callback may need: a callback may call back in, also to stop the
// connection; a thread is never joined from itself, stop joins them from any other thread. A
// command made from a callback on the reader thread ends with 17 at once, its reply expected late;
// a command of another thread that waits in vain for a late reply while the reader runs a callback
// ends with 17 unsent, and the connection stays.
//
// Link records belong to the connection: a new connection starts without any (the server forgot
// the links of the one before).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/EventRing.h"
#include "pduapi/ReplySlot.h"
#include "pduapi/SimuProtocol.h"
#include "pduapi/Trace.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

// True when the socket's local and peer addresses are the same: a connection to a port where
// nothing listens that the kernel gave that very port as its local end (TCP simultaneous open).
bool isSelfConnection(int fd);

struct LastError {
    uint32_t code = 0;
    uint32_t hCoP = PDU_HANDLE_UNDEF;
    uint32_t timestamp = 0;
    uint32_t extra = 0;
};

class CClientSocket {
public:
    static constexpr std::size_t MaxLinks = 100;
    static constexpr uint32_t ModuleHandle = 1;

    CClientSocket(Trace& trace, CALLBACKFNC systemCallback, CALLBACKFNC moduleCallback, void* apiTag);
    ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Connects (TCP_NODELAY) and starts the reader thread; a connection that stands is kept;
    // false once stopped, or when the connection is not made within `wait` (a listener whose
    // queue is full lets it wait). Each attempt first joins the readers of earlier connections
    // that have ended; one still running (a callback, also the calling thread) is left for a
    // later attempt or stop.
    bool connectClient(uint16_t port, std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
    // Ends the connection for good (waiting commands return at once) and joins the reader and
    // notifier threads, but never the calling thread: called from one of them, it only ends the
    // connection, and a later call from another thread joins them. Runs again without harm.
    void stop();
    bool connected() const { return connected_; }
    // Ends the connection (waiting commands return at once); a later connectClient makes a new one.
    void disconnect() { endConnection(); }
    // True on the reader or notifier thread of any object of this class.
    static bool onAnyOwnThread();

    // One command in the order lock, send, wait, release: 0 and the reply data (from byte 5); 1
    // lock not had; 96 unknown link; 17 not sent or no usable reply (shorter than 5 bytes or
    // longer than maxReply; at once on the reader thread); else the status of a failure reply.
    T_PDU_ERROR generalCommand(uint16_t code, const Bytes& payload, std::size_t maxReply,
                               std::chrono::milliseconds timeout, Bytes& data);
    T_PDU_ERROR linkCommand(uint32_t hCLL, uint16_t code, const Bytes& payload, std::size_t maxReply,
                            std::chrono::milliseconds timeout, Bytes& data,
                            std::optional<uint32_t> paramId = std::nullopt);

    // Sends a line that no reply is awaited for; false when it could not be sent.
    bool sendLine(const std::string& line) { return send(line); }

    // 0 added; -1 hCLL known already; 1 no room.
    int addCll(uint32_t hCLL, uint32_t hMod, void* tag);
    bool removeCll(uint32_t hCLL);
    bool hasCll(uint32_t hCLL) const;

    // A 32-bit token for a CoP tag of the link, mapped back in its events.
    uint32_t tagToken(uint32_t hCLL, void* tag);

    // 0 item given, 113 empty, 96 unknown handle, 1 ring lock not had.
    T_PDU_ERROR popEventItem(uint32_t hMod, uint32_t hCLL, PDU_EVENT_ITEM*& item);
    // The number of items a link's ring held (now freed); -1 for an unknown link.
    long clearLinkEvents(uint32_t hCLL);
    T_PDU_ERROR getLastError(uint32_t hCLL, LastError& error);
    bool setCallback(uint32_t hMod, uint32_t hCLL, CALLBACKFNC callback);
    // Queues PDU_ERR_EVT_LOST_COMM_TO_VCI for module 1 and notifies on the notifier thread.
    void postLostCommunication();

private:
    struct Link {
        uint32_t hCLL = 0;
        uint32_t hMod = 0;
        void* tag = nullptr;
        ReplySlot slot;
        EventRing ring;
        CALLBACKFNC callback = nullptr;
        LastError lastError;
        std::map<uint32_t, void*> tags;
        uint32_t nextToken = 1;
    };
    enum class Level { System, Module, Link };

    T_PDU_ERROR command(ReplySlot& slot, bool general, const std::string& line, uint16_t code, std::size_t maxReply,
                        std::chrono::milliseconds timeout, Bytes& data, std::optional<uint32_t> paramId);
    // With a slot: the request it awaits the reply of, stamped right before it goes out.
    bool send(const std::string& line, ReplySlot* slot = nullptr);
    // A new connection and its reader thread; under the connect lock.
    bool open(uint16_t port, std::chrono::milliseconds wait);
    // Ends the connection from a command: replies can no longer be matched.
    void endConnection();
    void readLoop(int fd);
    // False when a reply matched nothing: the connection must end. The stamp is that of the
    // receive that brought the line's first byte.
    bool dispatch(const ReceivedLine& line, uint64_t stamp);
    // A reply line that cannot be read ends the command it answers.
    bool dropReply(const ReceivedLine& line, uint64_t stamp);
    void unmatched(const ServerLine& line);
    void notifierLoop();
    void queueEvent(const ServerLine& line);
    void notify(CALLBACKFNC callback, T_PDU_EVT_DATA event, Level level, uint32_t hMod, uint32_t hCLL, void* tag);
    void markDisconnected();
    // A new connection: the server knows none of the links of the one before.
    void dropLinks();
    std::shared_ptr<Link> link(uint32_t hCLL) const;

    Trace& trace_;
    void* apiTag_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopped_{false};
    // A reader thread and its mark, set as the very last thing it does: from then on it needs
    // nothing more, so joining it cannot wait for anything.
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    Reader reader_;
    // Readers of earlier connections: those ended are joined by the next connection attempt, the
    // rest by stop.
    std::vector<Reader> endedReaders_;
    std::mutex sendLock_;
    std::mutex connectLock_;
    // One count for sent requests and received blocks: orders a reply after its request.
    std::atomic<uint64_t> stamps_{0};
    // The socket whose reader thread runs a callback now (no reply of it is read meanwhile); -1.
    std::atomic<int> callbackFd_{-1};
    ReplySlot general_;

    mutable std::mutex recordsLock_;
    std::map<uint32_t, std::shared_ptr<Link>> links_;
    CALLBACKFNC systemCallback_;
    CALLBACKFNC moduleCallback_;
    EventRing systemRing_;
    EventRing moduleRing_;

    // Lost-communication callbacks, called in order on the notifier thread; it ends when none is
    // left.
    struct Notice {
        CALLBACKFNC callback;
        T_PDU_EVT_DATA event;
    };
    std::mutex notifierLock_;
    std::deque<Notice> notices_;
    bool notifierRunning_ = false;
    std::thread notifier_;
};

}  // namespace zorvpdu
