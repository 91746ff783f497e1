#pragma once
// The messages of an extension link in arrival order, for a requester that takes them one at a
// time, and the wait for the final answer of one request past its "Progress" and events. The
// queue is bounded: when it is full the link's reader waits for room, so the extension is not
// read from until the requester takes messages again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/ExtensionResponseInterface.h"
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class ResponseQueue : public ExtensionResponseInterface {
public:
    static constexpr std::size_t DefaultCapacity = 1024;

    explicit ResponseQueue(std::size_t capacity = DefaultCapacity) : capacity_(capacity ? capacity : 1) {}

    // Waits while the queue is full; a message that arrives while the requester stops is dropped.
    bool OnResponse(const COtxValue& message) override;
    // Kept as texts and read by pop, on the taker's thread. Texts that pop has read come back
    // as the spare strings left in their places, so that neither side takes fresh memory for
    // them nor frees memory that the other took.
    bool takesText() const override { return true; }
    void OnResponseTexts(std::vector<std::string>& texts, std::size_t count) override;
    void OnEnd(const std::string& reason) override;
    void OnStop() override;

    // The next message. False when none came within timeout (0 or less: no limit), or when the
    // link has ended and every message was taken; endReason() then tells why.
    bool pop(COtxValue& message, std::chrono::milliseconds timeout);
    // Why the link ended; empty while it runs.
    std::optional<std::string> endReason() const;

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    // A message, or its text (when not empty) that pop reads.
    struct Entry {
        COtxValue value;
        std::string text;
    };
    bool push(Entry entry);
    // Keeps a read text's string for OnResponseTexts, unless it is large or enough are kept.
    void recycle(std::string text);

    // Strings kept for the reader's next texts, and how many and how large.
    static constexpr std::size_t MaxSpareTexts = 256;
    static constexpr std::size_t MaxSpareTextRoom = 4096;

    std::deque<Entry> messages_;
    std::vector<std::string> spares_;
    std::atomic<bool> ready_{false};  // a message or the end is there to take
    std::optional<std::string> endReason_;
    bool stopping_ = false;
};

// True for a final answer: a map whose "type" is a text other than "Progress" and "Event".
bool isFinalResponse(const COtxValue& message);

// Takes messages from queue up to the final answer to request id and returns it; every other
// message (its "Progress" and events, answers to other requests) goes to onOther when given.
// Throws "Response timeout" when no message comes within timeout, and "Response error: " with
// the reason when the link ends first.
COtxValue waitForFinalResponse(ResponseQueue& queue, const COtxValue& id, std::chrono::milliseconds timeout,
                               const std::function<void(const COtxValue&)>& onOther = {});

}  // namespace vormextension
