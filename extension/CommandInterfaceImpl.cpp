/*
 * Routes each request to the object that serves it: registration records the request names an
 * object lists, and a lookup goes from request name to object name to object. The registry sits in
 * a State shared with the callbacks given to workers_, to which pushing, serving and sending are
 * passed straight on. A request is announced through noticeRead and resolved separately through
 * objectFor, so its object may be unregistered between the two. Both maps are used under
 * registryLock, while RequestRead, RequestDropped and Command are called without taking it.
 */
#include "extension/CommandInterfaceImpl.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace vormextension {

struct CommandInterfaceImpl::State {
    std::shared_ptr<CommandObjectInterface> objectFor(const std::string& requestName);
    // Hands a request that was read to its object's RequestRead, and returns what hands it to
    // the object's RequestDropped; a request without an object is left to the worker that serves it.
    RequestWorkers::ReadEnd noticeRead(const std::string& requestName, const COtxValue& parameters);

    // Recursive, so that an object may call back into the registry on the same thread from
    // SupportedCommands, which registerObject calls with the lock held.
    std::recursive_mutex registryLock;
    std::map<std::string, std::shared_ptr<CommandObjectInterface>> objects;
    std::map<std::string, std::string> requestNames;  // request name -> object name
};

// Both lookups must succeed. unregisterObject leaves the request names in place, so for an
// unregistered object the second lookup fails and the request is refused like an unknown one.
std::shared_ptr<CommandObjectInterface> CommandInterfaceImpl::State::objectFor(const std::string& requestName) {
    std::lock_guard lock(registryLock);
    const auto name = requestNames.find(requestName);
    if (name != requestNames.end()) {
        const auto object = objects.find(name->second);
        if (object != objects.end()) return object->second;
    }
    throw std::runtime_error("Unsupported request: " + requestName);
}

RequestWorkers::ReadEnd CommandInterfaceImpl::State::noticeRead(const std::string& requestName,
                                                                 const COtxValue& parameters) {
    std::shared_ptr<CommandObjectInterface> object;
    {
        // Held for the lookup only: the shared_ptr taken here keeps the object alive for
        // RequestRead, which may then use the registry or take its time without blocking other
        // threads.
        std::lock_guard lock(registryLock);
        const auto objectName = requestNames.find(requestName);
        if (objectName == requestNames.end()) return nullptr;
        const auto found = objects.find(objectName->second);
        if (found == objects.end()) return nullptr;
        object = found->second;
    }
    object->RequestRead(requestName, parameters);
    // The object that was told, also should the name be served by another by then.
    return [told = std::weak_ptr<CommandObjectInterface>(object), requestName, parameters] {
        // The weak reference does not keep an unregistered object alive; if it is gone by now,
        // nobody is told.
        if (const std::shared_ptr<CommandObjectInterface> object = told.lock())
            object->RequestDropped(requestName, parameters);
    };
}

// state_ has to be declared before workers_, since both callbacks copy it while workers_ is being
// built. They hold State and not the dispatcher, so they stay usable on a worker that outlives it.
CommandInterfaceImpl::CommandInterfaceImpl(const std::shared_ptr<CommandResponseInterface>& responder,
                                           std::size_t queueLimit)
    : state_(std::make_shared<State>()),
      workers_(
          responder,
          [state = state_](const std::string& requestName) -> RequestWorkers::Method {
              // The returned method owns the object, so one unregistered while its Command runs is
              // destroyed only after the method lets go of it.
              std::shared_ptr<CommandObjectInterface> object = state->objectFor(requestName);
              return [object](const std::string& name, const COtxValue& id, const COtxValue& parameters) {
                  return object->Command(name, id, parameters);
              };
          },
          WorkerCount, queueLimit,
          [state = state_](const std::string& requestName, const COtxValue& parameters) {
              return state->noticeRead(requestName, parameters);
          }) {}

CommandInterfaceImpl::~CommandInterfaceImpl() {
    workers_.stop();
    std::map<std::string, std::shared_ptr<CommandObjectInterface>> objects;
    {
        std::lock_guard lock(state_->registryLock);
        objects.swap(state_->objects);
    }
    objects.clear();  // outside the registry lock: an object's destructor may call back
    // workers_ stops and joins its workers next (a worker running this destructor is detached).
}

void CommandInterfaceImpl::shutdown() { workers_.shutdown(); }

void CommandInterfaceImpl::registerObject(const std::string& name, std::shared_ptr<CommandObjectInterface> object) {
    std::lock_guard lock(state_->registryLock);
    // A taken name throws before requestNames is touched, so the object registered earlier keeps
    // its requests.
    if (!state_->objects.emplace(name, object).second) {
        throw std::runtime_error(name + " already registered");
    }
    for (const std::string& request : object->SupportedCommands()) {
        // emplace keeps an existing entry: a request name listed by two objects stays with the
        // object name that claimed it first.
        state_->requestNames.emplace(request, name);
    }
}

void CommandInterfaceImpl::unregisterObject(const std::string& name) {
    // Declared before the lock and so destroyed after it is released: if this is the last
    // reference, the object's destructor runs outside the registry lock.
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

void CommandInterfaceImpl::pushRequest(const COtxValue& request) { workers_.push(request); }

void CommandInterfaceImpl::serveRequests(RequestSource& source) { workers_.serveRequests(source); }

std::size_t CommandInterfaceImpl::queuedRequests() const { return workers_.queued(); }

void CommandInterfaceImpl::sendMessage(const COtxValue& message) { workers_.sendMessage(message); }

void CommandInterfaceImpl::sendResponse(int type, const std::string& name, const COtxValue& id,
                                        const COtxValue& value) {
    workers_.sendResponse(type, name, id, value);
}

bool CommandInterfaceImpl::responsesDelivered(bool flush) { return workers_.responsesDelivered(flush); }

}  // namespace vormextension
