#include "extension/CommandInterfaceImpl.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "extension/ResponseType.h"
#include "platform/Valdex/Valdex.h"

namespace vormextension {

struct CommandInterfaceImpl::State {
    State(const std::shared_ptr<CommandResponseInterface>& r, std::size_t limit)
        : responder(r), queueLimit(limit < 1 ? 1 : limit) {}

    void sendMessage(const COtxValue& message);
    void sendResponse(int type, const std::string& name, const COtxValue& id,
                      const COtxValue& value);
    std::shared_ptr<CommandObjectInterface> objectFor(const std::string& requestName);

    std::weak_ptr<CommandResponseInterface> responder;

    std::recursive_mutex registryLock;
    std::map<std::string, std::shared_ptr<CommandObjectInterface>> objects;
    std::map<std::string, std::string> requestNames;  // request name -> object name

    const std::size_t queueLimit;
    mutable std::mutex queueLock;
    std::deque<COtxValue> queue;
    std::condition_variable wake;  // a request was queued, or stop
    std::condition_variable room;  // a request was taken, or stop
    std::atomic<bool> stop{false};
};

void CommandInterfaceImpl::State::sendMessage(const COtxValue& message) {
    const std::shared_ptr<CommandResponseInterface> r = responder.lock();
    if (!r) return;
    try {
        r->sendMessage(message);
    } catch (...) {
        stop = true;
    }
}

void CommandInterfaceImpl::State::sendResponse(int type, const std::string& name,
                                               const COtxValue& id, const COtxValue& value) {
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

std::shared_ptr<CommandObjectInterface> CommandInterfaceImpl::State::objectFor(
    const std::string& requestName) {
    std::lock_guard lock(registryLock);
    const auto name = requestNames.find(requestName);
    if (name != requestNames.end()) {
        const auto object = objects.find(name->second);
        if (object != objects.end()) return object->second;
    }
    throw std::runtime_error("Unsupported request: " + requestName);
}

CommandInterfaceImpl::CommandInterfaceImpl(
    const std::shared_ptr<CommandResponseInterface>& responder, std::size_t queueLimit)
    : state_(std::make_shared<State>(responder, queueLimit)) {
    try {
        for (int i = 0; i < WorkerCount; ++i) workers_.emplace_back(serve, state_);
    } catch (...) {
        {
            std::lock_guard lock(state_->queueLock);
            state_->stop = true;
        }
        state_->wake.notify_all();
        for (auto& worker : workers_) worker.join();
        throw;
    }
}

CommandInterfaceImpl::~CommandInterfaceImpl() {
    {
        std::lock_guard lock(state_->queueLock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->room.notify_all();
    std::map<std::string, std::shared_ptr<CommandObjectInterface>> objects;
    {
        std::lock_guard lock(state_->registryLock);
        objects.swap(state_->objects);
    }
    objects.clear();  // outside the registry lock: an object's destructor may call back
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

void CommandInterfaceImpl::shutdown() {
    {
        std::lock_guard lock(state_->queueLock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->room.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    }
}

void CommandInterfaceImpl::registerObject(const std::string& name,
                                          std::shared_ptr<CommandObjectInterface> object) {
    std::lock_guard lock(state_->registryLock);
    if (!state_->objects.emplace(name, object).second) {
        throw std::runtime_error(name + " already registered");
    }
    for (const std::string& request : object->SupportedCommands()) {
        state_->requestNames.emplace(request, name);
    }
}

void CommandInterfaceImpl::unregisterObject(const std::string& name) {
    std::shared_ptr<CommandObjectInterface> object;
    std::lock_guard lock(state_->registryLock);
    const auto it = state_->objects.find(name);
    if (it == state_->objects.end()) return;
    object = std::move(it->second);
    state_->objects.erase(it);
}

std::shared_ptr<CommandObjectInterface> CommandInterfaceImpl::getObject(const std::string& name) {
    std::lock_guard lock(state_->registryLock);
    const auto it = state_->objects.find(name);
    if (it == state_->objects.end()) throw std::runtime_error("Unknown object: " + name);
    return it->second;
}

void CommandInterfaceImpl::pushRequest(const COtxValue& request) {
    {
        std::unique_lock lock(state_->queueLock);
        state_->room.wait(lock, [&] { return state_->stop || state_->queue.size() < state_->queueLimit; });
        if (state_->stop) return;
        state_->queue.push_back(request);
    }
    state_->wake.notify_one();
}

std::size_t CommandInterfaceImpl::queuedRequests() const {
    std::lock_guard lock(state_->queueLock);
    return state_->queue.size();
}

void CommandInterfaceImpl::sendMessage(const COtxValue& message) { state_->sendMessage(message); }

void CommandInterfaceImpl::sendResponse(int type, const std::string& name, const COtxValue& id,
                                        const COtxValue& value) {
    state_->sendResponse(type, name, id, value);
}

void CommandInterfaceImpl::serve(const std::shared_ptr<State>& state) {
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
                const std::shared_ptr<CommandObjectInterface> object = state->objectFor(name);
                const COtxValue parameters = OTX::GetOptionalParameter(
                    request, "parameters", COtxMap(), OTX::EmptyType);
                const COtxValue result = object->Command(name, id, parameters);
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
