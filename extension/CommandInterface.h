#pragma once
// The dispatcher of an extension: registry of command objects, request queue and responses.
#include <memory>
#include <string>

#include "extension/CommandObjectInterface.h"
#include "extension/RequestSource.h"
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class CommandInterface {
public:
    virtual ~CommandInterface() = default;
    // Throws name + " already registered" when an object of that name exists.
    virtual void registerObject(const std::string& name, std::shared_ptr<CommandObjectInterface> object) = 0;
    virtual void unregisterObject(const std::string& name) = 0;
    // Throws "Unknown object: " + name.
    virtual std::shared_ptr<CommandObjectInterface> getObject(const std::string& name) = 0;
    // Queues one complete request for the workers.
    virtual void pushRequest(const COtxValue& request) = 0;
    // Reads requests from source until the link ends and serves them; returns when the link has
    // ended (requests still running or queued are not waited for). This form reads on the
    // calling thread and queues each request.
    virtual void serveRequests(RequestSource& source) {
        COtxValue request;
        while (source.nextRequest(request)) pushRequest(request);
    }
    virtual void sendMessage(const COtxValue& message) = 0;
    // type is a ResponseType (0 to 3); any other number throws std::out_of_range.
    virtual void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) = 0;
    // Whether every response and message sent so far went out: false once a send failed (the
    // link is then given up), also one the link held back and wrote later. With flush, what the
    // link holds back is written first, so that true means written; without, the look is cheap.
    // A request that deletes or commits on the belief that the peer has what it sent asks this
    // with flush first. By default true: sendResponse and sendMessage throw their failures.
    virtual bool responsesDelivered(bool /*flush*/) { return true; }
};

}  // namespace vormextension
