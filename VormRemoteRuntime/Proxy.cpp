#include "VormRemoteRuntime/Proxy.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

Proxy::Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module,
             std::chrono::milliseconds grace)
    : local_(std::move(local)), module_(std::move(module)), grace_(grace) {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::Proxy") << "";
    local_->connect();
    module_->connect();
    reverseTask_ = std::async(std::launch::async, [this] { ReadWrite(module_, local_); });
}

Proxy::~Proxy() {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::~Proxy") << "";
    bool forwardRan = false;
    {
        std::lock_guard lock(mutex_);
        forwardRan = forward_.ran;
        forward_.ran = true;
    }
    // Otherwise the reverse pump would wait for it without end.
    if (!forwardRan) finish(forward_, reverse_, *module_);
    if (reverseTask_.valid()) reverseTask_.wait();
}

void Proxy::ReadWrite(std::shared_ptr<VormUtil::CComm> from, std::shared_ptr<VormUtil::CComm> to) {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::ReadWrite") << "";
    const bool reverse = from == module_;
    Pump& own = reverse ? reverse_ : forward_;
    const Pump& other = reverse ? forward_ : reverse_;
    {
        std::lock_guard lock(mutex_);
        own.ran = true;
    }
    copy(*from, *to, own);
    finish(own, other, *to);
}

void Proxy::copy(VormUtil::CComm& from, VormUtil::CComm& to, Pump& own) {
    std::vector<char> buffer(BufferSize);
    try {
        for (;;) {
            const int32_t count = from.read(BufferSize, buffer.data());
            own.writing = true;
            ++own.activity;
            to.writeAll(static_cast<uint32_t>(count), buffer.data());
            own.writing = false;
            ++own.activity;
        }
    } catch (const std::exception& e) {
        own.writing = false;
        VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
    }
}

void Proxy::finish(Pump& own, const Pump& other, VormUtil::CComm& to) {
    // The peer behind `to` sees the end of its input and may still answer.
    try {
        to.closeWriting();
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
    }
    {
        std::lock_guard lock(mutex_);
        own.ended = true;
    }
    changed_.notify_all();
    awaitOther(other, to);
    try {
        to.disconnect();
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
    }
}

void Proxy::awaitOther(const Pump& other, VormUtil::CComm& source) {
    // Bytes still on their way to the peer behind `source` count as activity: a peer that reads
    // slowly and answers late must not be cut off with part of its input undelivered.
    const auto busy = [&] { return other.writing || source.unacknowledgedBytes() > 0; };
    const auto check = std::min(grace_, CheckInterval);
    std::unique_lock lock(mutex_);
    uint64_t seen = other.activity;
    auto idleSince = std::chrono::steady_clock::now();
    while (!changed_.wait_for(lock, check, [&] { return other.ended; })) {
        const uint64_t now = other.activity;
        if (now != seen || busy()) {
            seen = now;
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - idleSince < grace_) continue;
        VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::ReadWrite")
            << "No bytes for " << grace_.count() << " ms since the other direction ended";
        source.cancel();
        changed_.wait(lock, [&] { return other.ended; });
        return;
    }
}

}  // namespace RemoteRuntime
