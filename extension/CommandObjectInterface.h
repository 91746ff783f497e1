#pragma once
// A command object serves the requests whose names it lists.
#include <list>
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class CommandObjectInterface {
public:
    // The request names this object serves.
    virtual std::list<std::string> SupportedCommands() = 0;
    // Serves one request. The result is sent as "Success"; an empty value (type 0) sends nothing,
    // the object then answers later itself. A thrown exception or value is sent as "Fail".
    virtual COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) = 0;
    // Told of each request of this object as the link is read, in read order, before the request
    // is queued or served: a request read earlier has been told before a later one is served. Runs
    // on the reading thread, so it must be quick and must not wait for a request; it must not
    // throw. ReadTicket::current() tells the request apart. Default: nothing.
    virtual void RequestRead(const std::string& /*name*/, const COtxValue& /*parameters*/) {}
    // Told of a request RequestRead was told of whose Command will never be called: refused by the
    // dispatcher before it (no "id", no object any more) or dropped unserved when the dispatcher
    // stops. Ends what RequestRead began, before the refusal is answered; ReadTicket::current() is
    // the request's. Any thread; the same rules as RequestRead. Default: nothing.
    virtual void RequestDropped(const std::string& /*name*/, const COtxValue& /*parameters*/) {}
    virtual ~CommandObjectInterface() = default;
};

}  // namespace vormextension
