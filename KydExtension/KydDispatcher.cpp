/*
 * Routes each request name to the native method or command object registered for it and leaves
 * reading, queueing and answering to workers_. The workers call back into the shared Registry at
 * two points: noticeRead tells the handler that a request was read, and find supplies the function
 * that serves it. Registrations may change between the two, so each looks the name up afresh under
 * the registry's lock. Requests are handed to handlers only after that lock is released.
 */
#include "KydExtension/KydDispatcher.h"

#include <stdexcept>

namespace kyd {

vormextension::RequestWorkers::Method KydDispatcher::Registry::find(const std::string& requestName) {
    std::lock_guard guard(lock);
    if (const auto m = methods.find(requestName); m != methods.end()) {
        std::shared_ptr<vormextension::NativeMethodInterface> method = m->second.lock();
        if (!method) throw std::runtime_error("server request unavailable: " + requestName);
        // The captured strong pointer keeps the method alive until the call has ended, even if it
        // is unregistered or released elsewhere meanwhile.
        return [method](const std::string& name, const COtxValue& id, const COtxValue& parameters) {
            return method->NativeMethod(name, id, parameters);
        };
    }
    // Native methods win over objects for the same name. objectRequests keeps its entries when an
    // object is unregistered, so such a request fails as unavailable, not as unknown.
    if (const auto r = objectRequests.find(requestName); r != objectRequests.end()) {
        if (const auto o = objects.find(r->second); o != objects.end()) {
            std::shared_ptr<vormextension::CommandObjectInterface> object = o->second;
            return [object](const std::string& name, const COtxValue& id, const COtxValue& parameters) {
                return object->Command(name, id, parameters);
            };
        }
        throw std::runtime_error("server request unavailable: " + requestName);
    }
    throw std::runtime_error("Unknown server request: " + requestName);
}

vormextension::RequestWorkers::ReadEnd KydDispatcher::Registry::noticeRead(const std::string& requestName,
                                                                           const COtxValue& parameters) {
    std::shared_ptr<vormextension::NativeMethodInterface> method;
    std::shared_ptr<vormextension::CommandObjectInterface> object;
    {
        std::lock_guard guard(lock);
        if (const auto m = methods.find(requestName); m != methods.end()) {
            method = m->second.lock();
        } else if (const auto r = objectRequests.find(requestName); r != objectRequests.end()) {
            if (const auto o = objects.find(r->second); o != objects.end()) object = o->second;
        }
    }
    // Told outside the lock; the end goes to the one told, held weakly as the registry holds it.
    if (method) {
        method->RequestRead(requestName, parameters);
        return [told = std::weak_ptr<vormextension::NativeMethodInterface>(method), requestName, parameters] {
            if (const auto method = told.lock()) method->RequestDropped(requestName, parameters);
        };
    }
    if (object) {
        object->RequestRead(requestName, parameters);
        return [told = std::weak_ptr<vormextension::CommandObjectInterface>(object), requestName, parameters] {
            if (const auto object = told.lock()) object->RequestDropped(requestName, parameters);
        };
    }
    // With no one to tell, an unknown or vanished handler is no error yet; find throws for it when
    // the request is to be served.
    return nullptr;
}

// The callbacks capture the registry's shared pointer instead of this, so lookups do not depend on
// the dispatcher object. registry_ is declared before workers_ and is therefore set when the
// captures are made.
KydDispatcher::KydDispatcher(const std::shared_ptr<vormextension::CommandResponseInterface>& responder)
    : registry_(std::make_shared<Registry>()),
      workers_(
          responder, [registry = registry_](const std::string& requestName) { return registry->find(requestName); },
          WorkerCount, vormextension::RequestWorkers::DefaultQueueLimit,
          [registry = registry_](const std::string& requestName, const COtxValue& parameters) {
              return registry->noticeRead(requestName, parameters);
          }) {}

KydDispatcher::~KydDispatcher() {
    workers_.stop();
    std::map<std::string, std::shared_ptr<vormextension::CommandObjectInterface>> objects;
    {
        std::lock_guard guard(registry_->lock);
        // The callbacks inside workers_ share the registry, so its objects are taken out
        // explicitly instead of living on until the last callback is gone.
        objects.swap(registry_->objects);
    }
    objects.clear();  // outside the lock: an object's destructor may call back
}

void KydDispatcher::shutdown() { workers_.shutdown(); }

void KydDispatcher::registerMethod(const std::string& name,
                                   const std::shared_ptr<vormextension::NativeMethodInterface>& method) {
    std::lock_guard guard(registry_->lock);
    // An entry whose method has expired still occupies the name, so unregisterMethod must come
    // first before another method can take it.
    registry_->methods.emplace(name, method);  // an existing name keeps its first method
}

void KydDispatcher::unregisterMethod(const std::string& name) {
    std::lock_guard guard(registry_->lock);
    registry_->methods.erase(name);
}

void KydDispatcher::registerObject(const std::string& name,
                                   std::shared_ptr<vormextension::CommandObjectInterface> object) {
    std::lock_guard guard(registry_->lock);
    // A duplicate name throws before any request is mapped, leaving both maps as they were.
    if (!registry_->objects.emplace(name, object).second) {
        throw std::runtime_error(name + " already registered");
    }
    // If two objects list the same request, the first registered keeps it. SupportedCommands runs
    // under the lock, which is recursive, so it may call back into the dispatcher on this thread.
    for (const std::string& request : object->SupportedCommands()) {
        registry_->objectRequests.emplace(request, name);
    }
}

void KydDispatcher::unregisterObject(const std::string& name) {
    // Locals are destroyed in reverse order, so this must stay above the guard; below it, the
    // object's destructor could run while the lock is held.
    std::shared_ptr<vormextension::CommandObjectInterface> object;  // released after the lock
    std::lock_guard guard(registry_->lock);
    const auto it = registry_->objects.find(name);
    if (it == registry_->objects.end()) return;
    object = std::move(it->second);
    registry_->objects.erase(it);
}

std::shared_ptr<vormextension::CommandObjectInterface> KydDispatcher::getObject(const std::string& name) {
    std::lock_guard guard(registry_->lock);
    const auto it = registry_->objects.find(name);
    if (it == registry_->objects.end()) throw std::runtime_error("Unknown object: " + name);
    // The caller shares ownership, so the object stays usable even if it is unregistered right
    // afterwards.
    return it->second;
}

void KydDispatcher::pushRequest(const COtxValue& request) { workers_.push(request); }

void KydDispatcher::serveRequests(vormextension::RequestSource& source) { workers_.serveRequests(source); }

void KydDispatcher::sendMessage(const COtxValue& message) { workers_.sendMessage(message); }

void KydDispatcher::sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) {
    workers_.sendResponse(type, name, id, value);
}

bool KydDispatcher::responsesDelivered(bool flush) { return workers_.responsesDelivered(flush); }

}  // namespace kyd
