#pragma once
// One request of command and list mode: sent to the runtime inside a module over a channel with
// the suite's requester, answered by the first final response with the request's id. "Progress"
// and "Event" responses and responses to other ids are logged and skipped; each must come within
// the queue's wait time (5000 ms) of the one before.
#include <memory>
#include <string>

#include "VormRemoteRuntime/ResponseQueue.h"
#include "extension/ExtensionResponseInterface.h"
#include "outside/Valdex/COtxValue.h"
#include "util/CComm.h"

namespace RemoteRuntime {

class ExtensionRequest : public vormextension::ExtensionResponseInterface,
                         public std::enable_shared_from_this<ExtensionRequest> {
public:
    // The id every request of this program carries.
    static constexpr const char* RequestId = "myId";

    ExtensionRequest() = default;

    // Connects the channel, sends the request and returns the final response map. Throws the
    // connect error, "Response timeout", or "Response error: " + the reader's text (such as
    // "Remote end closed" or "Invalid length") or the text of a message that is no map. The
    // object must be owned by a std::shared_ptr (else std::bad_weak_ptr).
    COtxValue RequestAndResponse(std::shared_ptr<VormUtil::CComm> channel, const std::string& name,
                                 const COtxValue& parameters);

    // Reader thread: queues the message.
    bool OnResponse(const COtxValue& message) override;

private:
    ResponseQueue queue_;
};

}  // namespace RemoteRuntime
