#pragma once
// The proxy: copies bytes as they come in both directions between the local channel (standard
// input and output, the web client's extension pipes) and the module channel (TCP to the module's
// runtime), without reading frames. Each pump disconnects the channel it writes to when it ends,
// which ends the other pump's blocked read.
#include <future>
#include <memory>

#include "util/CComm.h"

namespace RemoteRuntime {

class Proxy {
public:
    static constexpr uint32_t BufferSize = 512000;

    // Connects the local channel, then the module channel (errors reach the caller), and starts
    // the reverse pump (module to local) on a thread of its own.
    Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module);
    // Waits until the reverse pump has returned.
    virtual ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // One pump: copies from `from` to `to` until a read or write fails, logs why, disconnects
    // `to` and returns. The caller runs the forward pump (local to module) with it.
    void ReadWrite(std::shared_ptr<VormUtil::CComm> from, std::shared_ptr<VormUtil::CComm> to);

private:
    std::future<void> reverse_;
};

}  // namespace RemoteRuntime
