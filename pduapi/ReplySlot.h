#pragma once
// One command slot of the connection to the local server: the general slot or a link's. One
// command at a time holds it; the reader thread hands the reply with the pending code over.
//
// Replies carry their command code and, when a 0x4311 reply holds the parameter header (a success,
// or a failure that carries it after its status), the ComParamId; nothing else tells them apart.
// Every received line and every sent request is stamped from one counter of the connection: a
// line counts as a command's reply only when it began to arrive after that command's request went
// out. A command that gave up waiting leaves its reply expected late, for its code (and id), until
// it comes or the connection ends. A later command of the same code waits, before it sends, for at
// most its own timeout until every late reply of the code came (and was discarded): a refusal of
// 0x4311 names no ComParam, so a late one cannot be told apart from another id's reply either. A
// reply that names its ComParam goes to the call for that id only. Late replies are taken in the
// order their requests went out. A reply line that came but could not be read ends its command
// without a late reply.
//
// A command made on the reader thread itself (from a callback) cannot be answered while it waits:
// it waits for nothing, and its reply is expected late behind those already expected.
//
// When a late reply does not come in time, or a reply comes that no command awaits and no late one
// is expected for (a duplicate or an unasked reply), replies can no longer be matched on this
// connection: the caller ends it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "pduapi/SimuProtocol.h"

namespace zorvpdu {

class ReplySlot {
public:
    std::timed_mutex command;  // held from the send to the taken reply

    // Before the send: the code whose reply is awaited, for 0x4311 the ComParam asked, and how
    // long the reply is waited for. Returns once no late reply could be mistaken for this one's;
    // false when such a late reply did not come within the timeout (nothing may be sent; the
    // connection must end unless the reply could not be read meanwhile).
    bool begin(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout);
    // As begin for a command whose reply cannot be read while it waits: it does not wait, and
    // wait() returns at once leaving the reply expected late. False when no more late replies can
    // be kept (nothing may be sent).
    bool beginUnanswered(uint16_t code, std::optional<uint32_t> paramId);
    // Right before the request goes out: its stamp. False when the slot is closed (nothing may be
    // sent: its connection ended or its link record went).
    bool sent(uint64_t stamp);
    // The request was not sent: nothing is awaited.
    void abandon();
    // From the reader thread, with the stamp of the receive that brought the line's first byte.
    // False when the reply matches nothing (the connection must end).
    bool deliver(uint16_t code, Bytes payload, uint64_t stamp);
    // From the reader thread: a reply line of this code came but could not be read. False as for
    // deliver.
    bool unusable(uint16_t code, uint64_t stamp);
    // The reply, or nothing when none came within the timeout, it was unusable or the connection
    // ended.
    std::optional<Bytes> wait();
    // The connection ended: every wait returns at once.
    void close();
    // A new connection: no late reply can come any more, waits possible again.
    void reopen();

private:
    using Clock = std::chrono::steady_clock;
    struct Late {
        uint16_t code;
        std::optional<uint32_t> paramId;
        uint64_t sent;  // only a line that began after this may be its reply
    };
    // The late reply a line of this code (for 0x4311 naming this id, when it names one) that
    // began at the stamp may be: the oldest. Without an id, any of the code.
    std::vector<Late>::iterator lateFor(uint16_t code, const std::optional<uint32_t>& id, uint64_t stamp);
    void forget(std::vector<Late>::iterator late);
    // Readies the slot for the command's reply.
    void await(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout);
    // True when a line with this stamp may answer the command that waits.
    bool awaited(uint16_t code, uint64_t stamp) const;
    // Ends the sleep of wait(); called after a change of the reply, closed_ or unusable_.
    void wakeWaiter();


    std::mutex lock_;
    std::condition_variable changed_;  // the late replies changed (begin waits on it)
    // Bumped under the lock by every change that may end wait(), which sleeps on it outside the
    // lock: woken, it takes the lock uncontended, and its unlock wakes nobody.
    std::atomic<uint32_t> wakes_{0};
    uint16_t pending_ = 0xFFFF;
    std::optional<uint32_t> paramId_;
    std::chrono::milliseconds timeout_{0};
    bool waiting_ = false;
    uint64_t sent_ = 0;  // the stamp of the request awaited; 0 before it went out
    bool unusable_ = false;
    bool closed_ = false;
    std::optional<Bytes> reply_;
    std::vector<Late> late_;
};

}  // namespace zorvpdu
