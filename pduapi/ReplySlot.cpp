#include "pduapi/ReplySlot.h"

#include <utility>

namespace zorvpdu {

namespace {

constexpr uint16_t GetComParamCode = 0x4311;
constexpr auto LateReplyMemory = std::chrono::seconds(30);

// The ComParamId of a successful 0x4311 reply, when it carries one.
std::optional<uint32_t> paramIdOf(const Bytes& payload) {
    if (payload.size() < 13 || payload[0] != 0) return std::nullopt;
    PayloadReader in(payload, 9);
    uint32_t id = 0;
    in.u32(id);
    return id;
}

}  // namespace

void ReplySlot::begin(uint16_t code, std::optional<uint32_t> paramId) {
    std::lock_guard held(lock_);
    if (!late_.empty() && std::chrono::steady_clock::now() - lastGiveUp_ > LateReplyMemory) late_.clear();
    pending_ = code;
    paramId_ = paramId;
    reply_.reset();
    waiting_ = true;
}

void ReplySlot::deliver(uint16_t code, Bytes payload) {
    std::lock_guard held(lock_);
    if (code == GetComParamCode && waiting_ && pending_ == code && paramId_) {
        const std::optional<uint32_t> id = paramIdOf(payload);
        if (id && *id != *paramId_) return;  // another ComParam's reply: not this command's
    }
    const auto late = late_.find(code);
    if (late != late_.end()) {
        if (--late->second == 0) late_.erase(late);
        return;
    }
    if (!waiting_ || pending_ != code || reply_) return;
    reply_ = std::move(payload);
    arrived_.notify_all();
}

std::optional<Bytes> ReplySlot::wait(std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    arrived_.wait_for(held, timeout, [&] { return reply_.has_value() || closed_; });
    waiting_ = false;
    if (reply_) return std::exchange(reply_, std::nullopt);
    if (!closed_) {
        ++late_[pending_];
        lastGiveUp_ = std::chrono::steady_clock::now();
    }
    return std::nullopt;
}

void ReplySlot::close() {
    std::lock_guard held(lock_);
    closed_ = true;
    arrived_.notify_all();
}

void ReplySlot::reopen() {
    std::lock_guard held(lock_);
    closed_ = false;
    late_.clear();
    reply_.reset();
}

}  // namespace zorvpdu
