#include "pduapi/ReplySlot.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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

bool isFailure(const Bytes& payload) { return payload.empty() || payload[0] != 0; }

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

std::vector<ReplySlot::Late>::iterator ReplySlot::lateFor(uint16_t code, const std::optional<uint32_t>& id) {
    const Clock::time_point now = Clock::now();
    late_.erase(std::remove_if(late_.begin(), late_.end(), [&](const Late& late) { return late.until < now; }),
                late_.end());
    return std::find_if(late_.begin(), late_.end(), [&](const Late& late) {
        if (late.code != code) return false;
        if (code != GetComParamCode || !id || !late.paramId) return true;
        return *late.paramId == *id;
    });
}

void ReplySlot::forget(std::vector<Late>::iterator late) {
    late_.erase(late);
    changed_.notify_all();
}

void ReplySlot::begin(uint16_t code, std::optional<uint32_t> paramId, std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    for (;;) {
        // A late reply that a success reply of this command could be mistaken for.
        const auto late = lateFor(code, paramId);
        if (late == late_.end() || closed_) break;
        const Clock::time_point until = late->until;
        changed_.wait_until(held, until);
    }
    pending_ = code;
    paramId_ = paramId;
    timeout_ = timeout;
    reply_.reset();
    unusable_ = false;
    waiting_ = true;
}

void ReplySlot::deliver(uint16_t code, Bytes payload) {
    std::unique_lock held(lock_);
    const std::optional<uint32_t> id = code == GetComParamCode ? paramIdOf(payload) : std::nullopt;
    const auto late = lateFor(code, id);
    bool mine = waiting_ && pending_ == code && !reply_ && !unusable_;
    if (mine && id && paramId_) {
        mine = *id == *paramId_;  // a reply that names its ComParam belongs to the call that asked for it
    } else if (mine && late != late_.end()) {
        // Cannot be told apart from the late reply: a success is taken for the late one's, a
        // failure answers the call that waits (the late one's reply then comes on its own).
        mine = isFailure(payload);
    }
    if (!mine) {
        if (late != late_.end()) forget(late);  // no command awaits it
        return;
    }
    reply_ = std::move(payload);
    wakes_.fetch_add(1);
    held.unlock();
    wakeWaiter();
}

void ReplySlot::unusable(uint16_t code) {
    std::unique_lock held(lock_);
    const auto late = lateFor(code, std::nullopt);
    if (late != late_.end()) {
        forget(late);
        return;
    }
    if (!waiting_ || pending_ != code || reply_) return;
    unusable_ = true;
    wakes_.fetch_add(1);
    held.unlock();
    wakeWaiter();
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
    if (!closed_ && !unusable_) {
        // Its reply may still come: one late reply of this code and id.
        late_.erase(std::remove_if(late_.begin(), late_.end(),
                                   [&](const Late& late) { return late.code == pending_ && late.paramId == paramId_; }),
                    late_.end());
        if (late_.size() >= MaxLate) late_.erase(late_.begin());
        late_.push_back({pending_, paramId_, Clock::now() + timeout_});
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
}

}  // namespace zorvpdu
