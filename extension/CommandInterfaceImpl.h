#pragma once
// The dispatcher: registry of command objects by name and of the request names each serves, a
// bounded first-in first-out request queue and four worker threads that serve it. A request
// pushed while the queue is full waits for room, so the receive loop that pushes it stops
// reading and the peer is held back by its channel; nothing is dropped.
#include <cstddef>
#include <memory>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandResponseInterface.h"
#include "extension/RequestWorkers.h"

namespace vormextension {

class CommandInterfaceImpl : public CommandInterface, public std::enable_shared_from_this<CommandInterfaceImpl> {
public:
    static constexpr int WorkerCount = 4;
    // Requests waiting for a worker, besides the ones being served.
    static constexpr std::size_t DefaultQueueLimit = RequestWorkers::DefaultQueueLimit;

    // Keeps the responder weakly and starts the workers.
    explicit CommandInterfaceImpl(const std::shared_ptr<CommandResponseInterface>& responder,
                                  std::size_t queueLimit = DefaultQueueLimit);
    // Drops the objects, stops the workers and waits for each to finish its current request;
    // queued requests get no answer.
    ~CommandInterfaceImpl() override;

    // Stops the workers and waits for each to finish its current request; queued requests get
    // no answer, the objects stay registered. The owner calls it on a thread that is no worker
    // before it drops its reference, so that no worker is left running when a worker happens to
    // release the last reference. Later calls do nothing.
    void shutdown();

    void registerObject(const std::string& name, std::shared_ptr<CommandObjectInterface> object) override;
    void unregisterObject(const std::string& name) override;
    std::shared_ptr<CommandObjectInterface> getObject(const std::string& name) override;
    // Waits while the queue is full; after shutdown the request is dropped at once.
    void pushRequest(const COtxValue& request) override;
    // Reads on the workers: the thread that read a request may serve it (see RequestWorkers).
    // Every request read or pushed is told to its object's RequestRead first, in that order; one
    // refused before its Command, or dropped unserved, to its RequestDropped.
    void serveRequests(RequestSource& source) override;
    // Requests queued and not yet taken by a worker.
    std::size_t queuedRequests() const;
    // A failure of the responder is not passed on: the workers stop, and responsesDelivered
    // tells of it from then on.
    void sendMessage(const COtxValue& message) override;
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override;
    bool responsesDelivered(bool flush) override;

private:
    // The registry; shared with the workers' lookup, so that a worker that drops the last
    // reference to the dispatcher can still finish.
    struct State;

    std::shared_ptr<State> state_;
    RequestWorkers workers_;
};

}  // namespace vormextension
