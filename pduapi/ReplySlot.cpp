#include "pduapi/ReplySlot.h"

#include <algorithm>
#include <utility>

namespace zorvpdu {

namespace {

constexpr uint16_t GetComParamCode = 0x4311;
constexpr std::size_t MaxLate = 64;

// The ComParamId of a successful 0x4311 reply, when it carries one.
std::optional<uint32_t> paramIdOf(const Bytes& payload) {
    if (payload.size() < 13 || payload[0] != 0) return std::nullopt;
    PayloadReader in(payload, 9);
    uint32_t id = 0;
    in.u32(id);
    return id;
}

bool isFailure(const Bytes& payload) { return payload.empty() || payload[0] != 0; }

}  // namespace

std::vector<ReplySlot::Late>::iterator ReplySlot::lateFor(uint16_t code, const std::optional<uint32_t>& id,
                                                           bool failure) {
    const Clock::time_point now = Clock::now();
    late_.erase(std::remove_if(late_.begin(), late_.end(), [&](const Late& late) { return late.until < now; }),
                late_.end());
    return std::find_if(late_.begin(), late_.end(), [&](const Late& late) {
        if (late.code != code) return false;
        if (code != GetComParamCode || failure || !id || !late.paramId) return true;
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
        const auto late = lateFor(code, paramId, false);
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
    const bool failure = isFailure(payload);
    const std::optional<uint32_t> id = code == GetComParamCode ? paramIdOf(payload) : std::nullopt;
    const auto late = lateFor(code, id, failure);
    if (waiting_ && pending_ == code && !reply_ && !unusable_) {
        if (code == GetComParamCode && paramId_ && id && *id != *paramId_) {
            if (late != late_.end()) forget(late);
            return;  // another ComParam's reply: never this command's
        }
        if (late != late_.end()) {
            forget(late);  // cannot be told apart from the late reply: taken for it
            return;
        }
        reply_ = std::move(payload);
        // Woken after the unlock, the waiter does not block on the lock again.
        held.unlock();
        changed_.notify_all();
        return;
    }
    if (late != late_.end()) forget(late);  // no command awaits it
}

void ReplySlot::unusable(uint16_t code) {
    std::lock_guard held(lock_);
    const auto late = lateFor(code, std::nullopt, true);
    if (late != late_.end()) {
        forget(late);
        return;
    }
    if (!waiting_ || pending_ != code || reply_) return;
    unusable_ = true;
    changed_.notify_all();
}

std::optional<Bytes> ReplySlot::wait() {
    std::unique_lock held(lock_);
    changed_.wait_for(held, timeout_, [&] { return reply_.has_value() || closed_ || unusable_; });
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
    std::lock_guard held(lock_);
    closed_ = true;
    changed_.notify_all();
}

void ReplySlot::reopen() {
    std::lock_guard held(lock_);
    closed_ = false;
    late_.clear();
    reply_.reset();
    unusable_ = false;
}

}  // namespace zorvpdu
