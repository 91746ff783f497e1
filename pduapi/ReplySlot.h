#pragma once
// One command slot of the connection to the local server: the general slot or a link's. One
// command at a time holds it; the reader thread hands the reply with the pending code over. A
// reply that comes after its command gave up is counted by code and discarded when it comes, so
// that the next command never takes it (counts older than 30 s are forgotten, all of them on a
// new connection). A reply to 0x4311 for another ComParam than the one asked is discarded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "pduapi/SimuProtocol.h"

namespace zorvpdu {

class ReplySlot {
public:
    std::timed_mutex command;  // held from the send to the taken reply

    // Before the send: the code whose reply is awaited, and for 0x4311 the ComParam asked.
    void begin(uint16_t code, std::optional<uint32_t> paramId = std::nullopt);
    // From the reader thread.
    void deliver(uint16_t code, Bytes payload);
    // The reply, or nothing when none came within the timeout or the connection ended.
    std::optional<Bytes> wait(std::chrono::milliseconds timeout);
    // The connection ended: every wait returns at once.
    void close();
    // A new connection: late counts forgotten, waits possible again.
    void reopen();

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    uint16_t pending_ = 0xFFFF;
    std::optional<uint32_t> paramId_;
    bool waiting_ = false;
    bool closed_ = false;
    std::optional<Bytes> reply_;
    std::map<uint16_t, int> late_;
    std::chrono::steady_clock::time_point lastGiveUp_{};
};

}  // namespace zorvpdu
