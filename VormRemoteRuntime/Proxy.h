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
//
// A connection to the module that fails (a read of it that fails other than at its orderly end,
// a write to it that fails while the proxy still sends to it) ends the proxy as a failure: the
// read of the local channel is cancelled, since nothing it takes could reach the module, and the
// first failure's text is kept.
//
// Two things end the proxy early. A module that takes no byte for a stall period while bytes wait
// for it (a write to it blocked, or bytes it has not taken) is given up: its socket is shut down,
// which ends a blocked write, and both reads are cancelled. And when nothing reads the local
// output any more (a write to it fails, or its reader is seen gone), both reads are cancelled and
// the module's socket is shut down for writing, since nothing taken from either side could reach
// the web client: bytes still waiting for the module are no one's any more and are not waited
// for, and a module that takes none is then not given up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "util/CComm.h"

namespace RemoteRuntime {

class Proxy {
public:
    static constexpr uint32_t BufferSize = 512000;
    // How long the direction still open may stay idle once the other one has ended.
    static constexpr std::chrono::milliseconds Grace{2000};
    // How long the module may take no byte while bytes wait for it before it is given up.
    static constexpr std::chrono::milliseconds Stall{30000};

    // Connects the local channel, then the module channel (errors reach the caller), and starts
    // the reverse pump (module to local) and the watch of both directions on threads of their own.
    Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module,
          std::chrono::milliseconds grace = Grace, std::chrono::milliseconds stall = Stall);
    // Waits for the end (awaitEnd).
    virtual ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // One pump: copies from `from` to `to` until a read or write fails and logs why; then ends
    // the writing side of `to`, waits for the other direction as above, disconnects `to` and
    // returns. The caller runs the forward pump (local to module) with it.
    void ReadWrite(std::shared_ptr<VormUtil::CComm> from, std::shared_ptr<VormUtil::CComm> to);

    // Waits until the reverse pump and the watch have returned; the outcomes below are final then.
    // When the forward pump never ran, its direction ends here first.
    void awaitEnd();

    // Whether the module was given up for taking no byte for the stall period.
    bool moduleGivenUp() const { return moduleGivenUp_.load(); }
    // The text of the error that failed the module's connection; empty when none did.
    std::string moduleFailure();

private:
    struct Pump {
        std::atomic<uint64_t> activity{0};  // counts each read and each completed write
        std::atomic<bool> writing{false};
        bool ran = false;    // under mutex_
        bool ended = false;  // under mutex_: no longer reads nor writes
    };

    // Returns false when the write to `to` failed, true when the read from `from` ended.
    bool copy(VormUtil::CComm& from, VormUtil::CComm& to, Pump& own);
    // The end of own's direction, as ReadWrite describes it.
    void finish(Pump& own, const Pump& other, VormUtil::CComm& to);
    // Waits until other has ended; cancels its read from `source` once it has been idle for grace_.
    // Bytes written to `source` that its peer has not yet taken count as activity.
    void awaitOther(const Pump& other, VormUtil::CComm& source);
    // Until both directions have ended, looks every CheckInterval for a stalled module and for a
    // local output nobody reads, and ends the proxy as described above.
    void watch();
    void giveUpModule();
    void endForGoneOutput();
    // A read or write of the module's connection failed with error.
    void moduleFailed(const std::string& error);

    // How often the idle direction is looked at.
    static constexpr std::chrono::milliseconds CheckInterval{100};

    const std::shared_ptr<VormUtil::CComm> local_;
    const std::shared_ptr<VormUtil::CComm> module_;
    const std::chrono::milliseconds grace_;
    const std::chrono::milliseconds stall_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Pump forward_;
    Pump reverse_;
    std::atomic<bool> moduleGivenUp_{false};
    std::atomic<bool> outputGone_{false};
    std::string moduleFailure_;  // under mutex_
    std::future<void> reverseTask_;
    std::future<void> watchTask_;
};

}  // namespace RemoteRuntime
