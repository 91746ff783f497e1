#pragma once
// The proxy: copies bytes as they come in both directions between the local channel (standard
// input and output, the web client's extension pipes) and the module channel (TCP to the module's
// runtime), without reading frames.
//
// When one direction ends, its pump shuts down only the writing side of its destination, so the
// peer there sees the end of its input, while the other direction goes on until it ends too or
// has moved no byte for a grace period, counted only while its peer has taken every byte sent to
// it. Then each pump disconnects the channel it writes to. A socket is thus never closed with
// received bytes unread, which would make the kernel reset the connection and drop what it still
// holds for the peer: every byte taken from one side reaches the other.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "util/CComm.h"

namespace RemoteRuntime {

class Proxy {
public:
    static constexpr uint32_t BufferSize = 512000;
    // How long the direction still open may stay idle once the other one has ended.
    static constexpr std::chrono::milliseconds Grace{2000};

    // Connects the local channel, then the module channel (errors reach the caller), and starts
    // the reverse pump (module to local) on a thread of its own.
    Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module,
          std::chrono::milliseconds grace = Grace);
    // Waits until the reverse pump has returned. When the forward pump never ran, its direction
    // ends here first.
    virtual ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // One pump: copies from `from` to `to` until a read or write fails and logs why; then ends
    // the writing side of `to`, waits for the other direction as above, disconnects `to` and
    // returns. The caller runs the forward pump (local to module) with it.
    void ReadWrite(std::shared_ptr<VormUtil::CComm> from, std::shared_ptr<VormUtil::CComm> to);

private:
    struct Pump {
        std::atomic<uint64_t> activity{0};  // counts each read and each completed write
        std::atomic<bool> writing{false};
        bool ran = false;    // under mutex_
        bool ended = false;  // under mutex_: no longer reads nor writes
    };

    void copy(VormUtil::CComm& from, VormUtil::CComm& to, Pump& own);
    // The end of own's direction, as ReadWrite describes it.
    void finish(Pump& own, const Pump& other, VormUtil::CComm& to);
    // Waits until other has ended; cancels its read from `source` once it has been idle for grace_.
    // Bytes written to `source` that its peer has not yet taken count as activity.
    void awaitOther(const Pump& other, VormUtil::CComm& source);

    // How often the idle direction is looked at.
    static constexpr std::chrono::milliseconds CheckInterval{100};

    const std::shared_ptr<VormUtil::CComm> local_;
    const std::shared_ptr<VormUtil::CComm> module_;
    const std::chrono::milliseconds grace_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Pump forward_;
    Pump reverse_;
    std::future<void> reverseTask_;
};

}  // namespace RemoteRuntime
