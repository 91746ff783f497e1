#include "VormRemoteRuntime/Proxy.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

namespace {

// The texts of a read that ends in order: the peer closed its side, or the proxy cancelled it.
bool endsInOrder(const std::string& error) { return error == "Remote end closed" || error == "Cancelled"; }

}  // namespace

Proxy::Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module,
             std::chrono::milliseconds grace, std::chrono::milliseconds stall)
    : local_(std::move(local)), module_(std::move(module)), grace_(grace), stall_(stall) {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::Proxy") << "";
    local_->connect();
    module_->connect();
    reverseTask_ = std::async(std::launch::async, [this] { ReadWrite(module_, local_); });
    watchTask_ = std::async(std::launch::async, [this] { watch(); });
}

Proxy::~Proxy() {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::~Proxy") << "";
    awaitEnd();
}

void Proxy::awaitEnd() {
    bool forwardRan = false;
    {
        std::lock_guard lock(mutex_);
        forwardRan = forward_.ran;
        forward_.ran = true;
    }
    // Otherwise the reverse pump would wait for it without end.
    if (!forwardRan) finish(forward_, reverse_, *module_);
    if (reverseTask_.valid()) reverseTask_.wait();
    if (watchTask_.valid()) watchTask_.wait();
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
    const bool readEnded = copy(*from, *to, own);
    if (!readEnded && to == local_) endForGoneOutput();
    finish(own, other, *to);
}

bool Proxy::copy(VormUtil::CComm& from, VormUtil::CComm& to, Pump& own) {
    std::vector<char> buffer(BufferSize);
    for (;;) {
        int32_t count = 0;
        try {
            count = from.read(BufferSize, buffer.data());
        } catch (const std::exception& e) {
            VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
            if (&from == module_.get() && !endsInOrder(e.what())) moduleFailed(e.what());
            return true;
        }
        own.writing = true;
        ++own.activity;
        try {
            to.writeAll(static_cast<uint32_t>(count), buffer.data());
        } catch (const std::exception& e) {
            own.writing = false;
            VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
            if (&to == module_.get()) moduleFailed(e.what());
            return false;
        }
        own.writing = false;
        ++own.activity;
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

void Proxy::watch() {
    uint64_t seenActivity = forward_.activity;
    uint32_t seenQueued = 0;
    auto lastTaken = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, CheckInterval, [&] { return forward_.ended && reverse_.ended; })) {
        lock.unlock();
        if (!outputGone_.load() && local_->readerGone()) endForGoneOutput();
        // The module takes bytes while what it has not taken changes or a write to it completes;
        // nothing waits for it when no write is under way and it has taken every byte.
        const bool writing = forward_.writing;
        const uint32_t queued = module_->unacknowledgedBytes();
        const uint64_t activity = forward_.activity;
        const auto now = std::chrono::steady_clock::now();
        if ((!writing && queued == 0) || queued != seenQueued || activity != seenActivity) {
            seenQueued = queued;
            seenActivity = activity;
            lastTaken = now;
        } else if (!moduleGivenUp_.load() && !outputGone_.load() && now - lastTaken >= stall_) {
            giveUpModule();
        }
        lock.lock();
    }
}

void Proxy::giveUpModule() {
    moduleGivenUp_ = true;
    VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite")
        << "The module took no byte for " << stall_.count() << " ms while bytes waited for it: given up";
    module_->closeWriting();  // a write blocked on the module fails at once
    module_->cancel();
    local_->cancel();
}

void Proxy::endForGoneOutput() {
    if (outputGone_.exchange(true)) return;
    VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << "Nothing reads the output any more";
    // What still waits for the module came from a client that is gone, so nothing waits for the
    // module to take it: a write blocked on the module fails at once, and the module's input ends.
    module_->closeWriting();
    local_->cancel();
    module_->cancel();
}

void Proxy::moduleFailed(const std::string& error) {
    // A write fails once the proxy itself has shut the module's side down: no failure of the module.
    if (moduleGivenUp_.load() || outputGone_.load()) return;
    {
        std::lock_guard lock(mutex_);
        if (!moduleFailure_.empty()) return;
        moduleFailure_ = error;
    }
    local_->cancel();
}

std::string Proxy::moduleFailure() {
    std::lock_guard lock(mutex_);
    return moduleFailure_;
}

}  // namespace RemoteRuntime
