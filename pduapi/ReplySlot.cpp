#include "pduapi/ReplySlot.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>

namespace zorvpdu {

namespace {

constexpr uint16_t GetComParamCode = 0x4311;
constexpr std::size_t MaxLate = 64;

// The ComParamId a 0x4311 reply names: a success's parameter header, or a failure that carries
// the same header after its status.
std::optional<uint32_t> paramIdOf(const Bytes& payload) {
    if (payload.size() < 13) return std::nullopt;
    PayloadReader in(payload, 9);
    uint32_t id = 0;
    in.u32(id);
    return id;
}

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while the word holds seen, until it is woken or the steady clock reaches the deadline.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (since <= 0) return;
    timespec until{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    // The steady clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET.
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET_PRIVATE, seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void ReplySlot::wakeWaiter() {
    ::syscall(SYS_futex, futexWord(wakes_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

std::vector<ReplySlot::Late>::iterator ReplySlot::lateFor(uint16_t code, const std::optional<uint32_t>& id,
                                                          uint64_t stamp) {
    return std::find_if(late_.begin(), late_.end(), [&](const Late& late) {
        if (late.code != code || stamp <= late.sent) return false;
        if (code != GetComParamCode || !id || !late.paramId) return true;
        return *late.paramId == *id;
    });
}

void ReplySlot::forget(std::vector<Late>::iterator late) {
    late_.erase(late);
    changed_.notify_all();
}

bool ReplySlot::awaited(uint16_t code, uint64_t stamp) const {
    return waiting_ && sent_ != 0 && stamp > sent_ && pending_ == code && !reply_ && !unusable_;
}

bool ReplySlot::begin(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    const Clock::time_point deadline = Clock::now() + timeout;
    // Waits while a late reply of the code is expected: this command's reply could be taken for it.
    const auto lateOfCode = [&] { return lateFor(code, std::nullopt, UINT64_MAX) != late_.end(); };
    while (!closed_ && lateOfCode()) {
        if (changed_.wait_until(held, deadline) == std::cv_status::timeout && !closed_ && lateOfCode()) return false;
    }
    await(code, paramId, timeout);
    return true;
}

bool ReplySlot::beginUnanswered(uint16_t code, std::optional<uint32_t> paramId) {
    std::lock_guard held(lock_);
    if (late_.size() >= MaxLate) return false;
    await(code, paramId, std::chrono::milliseconds(0));
    return true;
}

void ReplySlot::await(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout) {
    pending_ = code;
    paramId_ = paramId;
    timeout_ = timeout;
    reply_.reset();
    unusable_ = false;
    sent_ = 0;
    waiting_ = true;
}

bool ReplySlot::sent(uint64_t stamp) {
    std::lock_guard held(lock_);
    if (closed_) return false;
    sent_ = stamp;
    return true;
}

void ReplySlot::abandon() {
    std::lock_guard held(lock_);
    waiting_ = false;
    sent_ = 0;
}

bool ReplySlot::deliver(uint16_t code, Bytes payload, uint64_t stamp) {
    std::unique_lock held(lock_);
    if (closed_) return true;  // of a connection that ended
    const std::optional<uint32_t> id = code == GetComParamCode ? paramIdOf(payload) : std::nullopt;
    const auto late = lateFor(code, id, stamp);
    // A reply that names its ComParam belongs to the call that asked for it; one that may be a
    // late reply's is that one's, as the late ones' requests went out first.
    bool mine = awaited(code, stamp) && late == late_.end();
    if (mine && id && paramId_) mine = *id == *paramId_;
    if (!mine) {
        if (late == late_.end()) return false;  // no command awaits it: a duplicate or unasked reply
        forget(late);
        return true;
    }
    reply_ = std::move(payload);
    wakes_.fetch_add(1);
    held.unlock();
    wakeWaiter();
    return true;
}

bool ReplySlot::unusable(uint16_t code, uint64_t stamp) {
    std::unique_lock held(lock_);
    if (closed_) return true;
    const auto late = lateFor(code, std::nullopt, stamp);
    if (late != late_.end()) {
        forget(late);
        return true;
    }
    if (!awaited(code, stamp)) return false;
    unusable_ = true;
    wakes_.fetch_add(1);
    held.unlock();
    wakeWaiter();
    return true;
}

std::optional<Bytes> ReplySlot::wait() {
    std::unique_lock held(lock_);
    const Clock::time_point deadline = Clock::now() + timeout_;
    while (!reply_ && !closed_ && !unusable_ && Clock::now() < deadline) {
        const uint32_t seen = wakes_.load();
        held.unlock();
        sleepWhile(wakes_, seen, deadline);
        held.lock();
    }
    waiting_ = false;
    if (reply_) return std::exchange(reply_, std::nullopt);
    if (!closed_ && !unusable_ && sent_ != 0) {
        // Its reply may still come: expected until it does or the connection ends. The oldest is
        // dropped beyond the limit; its reply, should it come, then matches nothing.
        if (late_.size() >= MaxLate) late_.erase(late_.begin());
        late_.push_back({pending_, paramId_, sent_});
    }
    return std::nullopt;
}

void ReplySlot::close() {
    std::unique_lock held(lock_);
    closed_ = true;
    wakes_.fetch_add(1);
    changed_.notify_all();
    held.unlock();
    wakeWaiter();
}

void ReplySlot::reopen() {
    std::lock_guard held(lock_);
    closed_ = false;
    late_.clear();
    reply_.reset();
    unusable_ = false;
    waiting_ = false;
    sent_ = 0;
}

}  // namespace zorvpdu
