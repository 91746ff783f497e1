#pragma once
// One command slot of the connection to the local server: the general slot or a link's. One
// command at a time holds it; the reader thread hands the reply with the pending code over.
//
// Replies carry their command code and, when a 0x4311 reply holds the parameter header (a success,
// or a failure that carries it after its status), the ComParamId; nothing else tells them apart. A
// command that gave up waiting leaves one late reply expected for its code (and id), for as long
// again as its own timeout. A later command whose reply could be mistaken for it waits, before it
// sends, until the late reply came (and was discarded) or its time ran out; a 0x4311 command for
// another ComParam sends at once. A reply that names its ComParam goes to the call for that id;
// one that cannot be told apart goes, when it is a failure, to the command that waits (never a
// time-out for an answered call), else it counts as the oldest late one's. A reply line that came
// but could not be read ends its command without a late reply.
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
    // long the reply is waited for. Returns once no late reply could be mistaken for this one's.
    void begin(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout);
    // From the reader thread.
    void deliver(uint16_t code, Bytes payload);
    // From the reader thread: a reply line of this code came but could not be read.
    void unusable(uint16_t code);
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
        Clock::time_point until;
    };
    // The late reply this reply may be: the oldest of its code, for 0x4311 of its id when the reply
    // names one. Expired ones are dropped first.
    std::vector<Late>::iterator lateFor(uint16_t code, const std::optional<uint32_t>& id);
    void forget(std::vector<Late>::iterator late);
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
    bool unusable_ = false;
    bool closed_ = false;
    std::optional<Bytes> reply_;
    std::vector<Late> late_;
};

}  // namespace zorvpdu
