#pragma once
// The serving half of a dispatcher: a bounded first-in first-out request queue, worker threads that
// serve it through the dispatcher's lookup, and the sending of responses through a weakly held
// responder. Each request is answered by its method's result ("Success"; an empty result sends
// nothing) or, when it fails, by "Fail" with the request name and id as far as they were read:
// a COtxException's text, a thrown value as it is, a std::exception's what().
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extension/CommandResponseInterface.h"
#include "extension/RequestSource.h"
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class RequestWorkers {
public:
    // Requests waiting for a worker, besides the ones being served.
    static constexpr std::size_t DefaultQueueLimit = 64;

    // Serves one request: (request name, id, parameters) -> result.
    using Method = std::function<COtxValue(const std::string&, const COtxValue&, const COtxValue&)>;
    // The method for a request name; throws (an exception or a value) when there is none. The
    // returned method keeps what it calls alive until it returns.
    using Lookup = std::function<Method(const std::string& requestName)>;
    // Ends a read notice: called when its request is refused before its method is called (no
    // "id", no method) or dropped unserved (after stop, or queued when the workers stop), before
    // the refusal is answered; never once the method has been called. What it throws is dropped.
    using ReadEnd = std::function<void()>;
    // Told of each request with a request name on the thread that read or pushed it, in that
    // order, before it is queued or served, with its "parameters" (an empty map when there are
    // none) and its ReadTicket set; returns what ends the notice, or nothing. What it throws is
    // dropped. The ticket stays set while the request is served and while its end is called.
    using ReadNotice = std::function<ReadEnd(const std::string& name, const COtxValue& parameters)>;

    // Keeps the responder weakly and starts count + 1 threads: at most count requests are served
    // at once, the spare thread keeps the reading of a link covered. At most queueLimit requests
    // wait for a worker.
    RequestWorkers(const std::shared_ptr<CommandResponseInterface>& responder, Lookup lookup, int count,
                   std::size_t queueLimit, ReadNotice readNotice = nullptr);
    // Stops the workers and waits for each to finish its current request (a worker that runs the
    // destructor itself is left to finish alone, and so is a thread still reading a link, which
    // ends with the link); queued requests get no answer, only the end of their read notices.
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // The same as the destructor's wait, callable early from a thread that is no worker. Later
    // calls do nothing.
    void shutdown();
    // Makes the workers end after their current request and drops the queued requests (their
    // read notices ended); does not wait.
    void stop();

    // Waits while the queue is full, so that the receive loop that pushes stops reading and the
    // peer is held back by its channel; after stop the request is dropped at once.
    void push(const COtxValue& request);
    // Reads source on the workers until the link ends, and returns then; requests still running
    // or queued are not waited for. A request read while no other is queued and a worker is free
    // is served by the thread that read it; should it run longer than a millisecond, another
    // thread takes over the reading. After stop, or while another source is read on the workers,
    // the source is read on the calling thread and its requests are pushed.
    void serveRequests(RequestSource& source);
    // Requests queued and not yet taken by a worker.
    std::size_t queued() const;
    // A failure of the responder is not passed on: the workers stop, and the failure is kept for
    // responsesDelivered. With the responder gone nothing is sent, which counts as a failure.
    void sendMessage(const COtxValue& message);
    // type is a ResponseType (0 to 3); any other number throws std::out_of_range.
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value);
    // CommandInterface::responsesDelivered: false once a send failed or found the responder gone,
    // or once the responder tells of a failure (asked to write what it holds back first with flush).
    bool responsesDelivered(bool flush);

private:
    // Shared with the workers, so that a worker that drops the last reference can still finish.
    struct State;
    static void serve(const std::shared_ptr<State>& state, std::size_t index);
    // Stops the threads and joins those that ended (not this one, nor one still reading a link).
    void join();

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

}  // namespace vormextension
