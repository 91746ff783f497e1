#include "extension/ResponseQueue.h"

#include <stdexcept>

#include "outside/Valdex/Valdex.h"

namespace vormextension {

bool ResponseQueue::OnResponse(const COtxValue& message) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return messages_.size() < capacity_ || stopping_; });
    if (stopping_) return false;
    messages_.push_back(message);
    changed_.notify_all();
    return true;
}

void ResponseQueue::OnEnd(const std::string& reason) {
    std::lock_guard lock(lock_);
    endReason_ = reason;
    changed_.notify_all();
}

void ResponseQueue::OnStop() {
    std::lock_guard lock(lock_);
    stopping_ = true;
    changed_.notify_all();
}

bool ResponseQueue::pop(COtxValue& message, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    const auto ready = [this] { return !messages_.empty() || endReason_.has_value(); };
    if (timeout.count() <= 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, timeout, ready)) {
        return false;
    }
    if (messages_.empty()) return false;
    message = std::move(messages_.front());
    messages_.pop_front();
    changed_.notify_all();  // room for the reader
    return true;
}

std::optional<std::string> ResponseQueue::endReason() const {
    std::lock_guard lock(lock_);
    return endReason_;
}

bool isFinalResponse(const COtxValue& message) {
    if (message.Type() != OTX::MapType) return false;
    const COtxValue type = OTX::GetOptionalParameter(message, "type", COtxValue(), OTX::EmptyType);
    if (type.Type() != OTX::StringType) return false;
    const std::string text = type.String();
    return text != "Progress" && text != "Event";
}

COtxValue waitForFinalResponse(ResponseQueue& queue, const COtxValue& id, std::chrono::milliseconds timeout,
                               const std::function<void(const COtxValue&)>& onOther) {
    for (COtxValue message;;) {
        if (!queue.pop(message, timeout)) {
            const std::optional<std::string> reason = queue.endReason();
            throw std::runtime_error(reason ? "Response error: " + *reason : "Response timeout");
        }
        if (isFinalResponse(message) && OTX::GetOptionalParameter(message, "id", COtxValue(), OTX::EmptyType) == id) {
            return message;
        }
        if (onOther) onOther(message);
    }
}

}  // namespace vormextension
