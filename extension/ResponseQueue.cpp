/*
 * Hands messages from the thread that reads a link to a requester that takes them in order. The
 * pushing calls append under lock_ and block while capacity_ entries wait; pop removes the oldest
 * and wakes them. Texts are parsed in pop, on the taker's thread, and their strings travel back
 * through spares_ for the next batch. OnEnd lets pop drain what is queued before it reports the
 * end, while OnStop releases only the pushing side. waitForFinalResponse loops over pop until the
 * wanted answer comes.
 */
#include "extension/ResponseQueue.h"

#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "outside/Valdex/Valdex.h"

namespace vormextension {

bool ResponseQueue::OnResponse(const COtxValue& message) { return push(Entry{message, {}}); }

void ResponseQueue::OnResponseTexts(std::vector<std::string>& texts, std::size_t count) {
    std::unique_lock lock(lock_);
    for (std::size_t i = 0; i < count && !stopping_; ++i) {
        if (messages_.size() >= capacity_) {
            // Entries of this batch were added without a notice, so a taker may still sleep;
            // without this wake both sides would wait forever. With capacity 2 and three texts,
            // the third waits here until pop takes one.
            changed_.notify_all();  // those queued so far may be taken meanwhile
            changed_.wait(lock, [this] { return messages_.size() < capacity_ || stopping_; });
            if (stopping_) break;
        }
        messages_.push_back(Entry{COtxValue(), std::move(texts[i])});
        ready_.store(true, std::memory_order_release);
        if (spares_.empty()) {
            texts[i] = std::string();
        } else {
            texts[i] = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    changed_.notify_all();
}

void ResponseQueue::recycle(std::string text) {
    // Tests capacity, not length, because clear() keeps the allocation: a short text in a once
    // large string would still hold that memory.
    if (text.capacity() > MaxSpareTextRoom) return;
    text.clear();
    std::lock_guard lock(lock_);
    if (spares_.size() < MaxSpareTexts) spares_.push_back(std::move(text));
}

bool ResponseQueue::push(Entry entry) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return messages_.size() < capacity_ || stopping_; });
    if (stopping_) return false;
    messages_.push_back(std::move(entry));
    ready_.store(true, std::memory_order_release);
    changed_.notify_all();
    return true;
}

void ResponseQueue::OnEnd(const std::string& reason) {
    std::lock_guard lock(lock_);
    endReason_ = reason;
    ready_.store(true, std::memory_order_release);
    changed_.notify_all();
}

void ResponseQueue::OnStop() {
    std::lock_guard lock(lock_);
    stopping_ = true;
    changed_.notify_all();
}

namespace {

// How long a taker that finds the queue empty looks again before it sleeps: under a flood the
// next message comes within this, and neither side then makes a system call to wake the other.
constexpr auto SpinTime = std::chrono::microseconds(20);
// With one hardware thread, spinning would only keep the pusher from running. An unknown count is
// reported as 0 and also turns it off.
const bool SpinHelps = std::thread::hardware_concurrency() > 1;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

bool ResponseQueue::pop(COtxValue& message, std::chrono::milliseconds timeout) {
    // ready_ is only a hint read without the lock; the predicate below decides under lock_. The
    // spin is not counted in timeout.
    if (SpinHelps && !ready_.load(std::memory_order_acquire)) {
        const auto until = std::chrono::steady_clock::now() + SpinTime;
        for (unsigned round = 1; !ready_.load(std::memory_order_acquire); ++round) {
            pause();
            if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    std::unique_lock lock(lock_);
    const auto ready = [this] { return !messages_.empty() || endReason_.has_value(); };
    if (timeout.count() <= 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, timeout, ready)) {
        return false;
    }
    if (messages_.empty()) return false;
    Entry entry = std::move(messages_.front());
    messages_.pop_front();
    // After the end ready_ stays true, so later calls skip the spin.
    if (messages_.empty() && !endReason_) ready_.store(false, std::memory_order_relaxed);
    changed_.notify_all();  // room for the reader
    // Parsing must not hold up the reader, and recycle locks the same non-recursive mutex.
    lock.unlock();
    if (entry.text.empty()) {
        message = std::move(entry.value);
    } else {
        // Checked before it was queued, so it reads (else the parser's message would stand in).
        OTX::FromJSONInPlace(entry.text.data(), entry.text.size(), message);
        recycle(std::move(entry.text));
    }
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

// The timeout restarts with each message taken: at 1000 ms, a "Progress" every 900 ms keeps the
// wait going without limit.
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
