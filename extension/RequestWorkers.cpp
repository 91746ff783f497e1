#include "extension/RequestWorkers.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "extension/ResponseType.h"
#include "platform/Valdex/Valdex.h"

namespace vormextension {

struct RequestWorkers::State {
    State(const std::shared_ptr<CommandResponseInterface>& r, Lookup l, std::size_t limit)
        : responder(r), lookup(std::move(l)), queueLimit(limit < 1 ? 1 : limit) {}

    void sendMessage(const COtxValue& message);
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value);

    std::weak_ptr<CommandResponseInterface> responder;
    const Lookup lookup;

    const std::size_t queueLimit;
    mutable std::mutex queueLock;
    std::deque<COtxValue> queue;
    std::condition_variable wake;  // a request was queued, or stop
    std::condition_variable room;  // a request was taken, or stop
    std::atomic<bool> stop{false};
};

void RequestWorkers::State::sendMessage(const COtxValue& message) {
    const std::shared_ptr<CommandResponseInterface> r = responder.lock();
    if (!r) return;
    try {
        r->sendMessage(message);
    } catch (...) {
        stop = true;
    }
}

void RequestWorkers::State::sendResponse(int type, const std::string& name, const COtxValue& id,
                                         const COtxValue& value) {
    if (type < Fail || type > Event) {
        throw std::out_of_range("Invalid response type: " + std::to_string(type));
    }
    std::map<COtxValue, COtxValue> response;
    response[COtxString("response")] = COtxString(name);
    response[COtxString("id")] = id;
    response[COtxString("type")] = COtxString(ResponseTypeNames[type]);
    response[COtxString("value")] = value;
    sendMessage(COtxMap(response));
}

RequestWorkers::RequestWorkers(const std::shared_ptr<CommandResponseInterface>& responder, Lookup lookup, int count,
                               std::size_t queueLimit)
    : state_(std::make_shared<State>(responder, std::move(lookup), queueLimit)) {
    try {
        for (int i = 0; i < count; ++i) workers_.emplace_back(serve, state_);
    } catch (...) {
        shutdown();
        throw;
    }
}

RequestWorkers::~RequestWorkers() {
    stop();
    for (auto& worker : workers_) {
        if (!worker.joinable()) continue;  // joined by shutdown()
        // A worker that released the last reference finishes its request on its own.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void RequestWorkers::stop() {
    {
        std::lock_guard lock(state_->queueLock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->room.notify_all();
}

void RequestWorkers::shutdown() {
    stop();
    for (auto& worker : workers_) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    }
}

void RequestWorkers::push(const COtxValue& request) {
    {
        std::unique_lock lock(state_->queueLock);
        state_->room.wait(lock, [&] { return state_->stop || state_->queue.size() < state_->queueLimit; });
        if (state_->stop) return;
        state_->queue.push_back(request);
    }
    state_->wake.notify_one();
}

std::size_t RequestWorkers::queued() const {
    std::lock_guard lock(state_->queueLock);
    return state_->queue.size();
}

void RequestWorkers::sendMessage(const COtxValue& message) { state_->sendMessage(message); }

void RequestWorkers::sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) {
    state_->sendResponse(type, name, id, value);
}

void RequestWorkers::serve(const std::shared_ptr<State>& state) {
    for (;;) {
        std::string name = "Unknown";
        COtxValue id = COtxInt(0, 2);
        COtxValue request;
        {
            std::unique_lock lock(state->queueLock);
            for (;;) {
                if (state->stop) return;
                if (!state->queue.empty()) {
                    request = std::move(state->queue.front());
                    state->queue.pop_front();
                    state->room.notify_one();
                    break;
                }
                state->wake.wait(lock);
            }
        }
        try {
            try {
                name = OTX::GetParameter(request, "request", OTX::StringType).String();
                id = OTX::GetParameter(request, "id", OTX::EmptyType);
                const Method method = state->lookup(name);
                const COtxValue parameters =
                    OTX::GetOptionalParameter(request, "parameters", COtxMap(), OTX::EmptyType);
                const COtxValue result = method(name, id, parameters);
                if (result.Type() != OTX::EmptyType) state->sendResponse(Success, name, id, result);
            } catch (const COtxException& e) {
                state->sendResponse(Fail, name, id, COtxString(e.Exception()));
            } catch (const COtxValue& value) {
                state->sendResponse(Fail, name, id, value);
            } catch (const std::exception& e) {
                state->sendResponse(Fail, name, id, COtxString(e.what()));
            } catch (...) {
                state->sendResponse(Fail, name, id, COtxString("Unknown exception"));
            }
        } catch (...) {
            // Not even the "Fail" could be made; the worker goes on with the next request.
        }
    }
}

}  // namespace vormextension
