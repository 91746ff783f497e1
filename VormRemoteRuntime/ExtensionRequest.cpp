/*
 * Turns an asynchronous exchange into a blocking call. RequestAndResponse gives the link a shared
 * pointer to this object, sends the request and then waits on queue_, which OnResponse fills from
 * the reader's thread. The queue is the only state the two share, and it keeps queued messages
 * between calls.
 */
#include "VormRemoteRuntime/ExtensionRequest.h"

#include <stdexcept>

#include "extension/ExtensionInterfaceImpl.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace RemoteRuntime {

namespace {

const char* const Function = "RemoteRuntime::ExtensionRequest::RequestAndResponse";

}  // namespace

COtxValue ExtensionRequest::RequestAndResponse(std::shared_ptr<VormUtil::CComm> channel, const std::string& name,
                                               const COtxValue& parameters) {
    // Taken before the link exists, so the object outlives the link, which is destroyed first on
    // every way out.
    const std::shared_ptr<ExtensionRequest> self = shared_from_this();
    vormextension::ExtensionInterfaceImpl link(self, std::move(channel));
    const COtxString myId(RequestId);
    link.request(name, myId, parameters);
    for (;;) {
        COtxValue message;
        if (!queue_.pop(message)) throw std::runtime_error("Response timeout");
        if (message.Type() != OTX::MapType) throw std::runtime_error("Response error: " + message.ToString().String());
        // A map without an id yields an empty value, which is not equal to myId, so it is skipped
        // as well.
        const COtxValue id = OTX::GetOptionalParameter(message, "id", COtxValue(), OTX::EmptyType);
        if (!(id == myId)) {
            VORM_LOG(Vorm::logTRACE, Function) << "ignored response with id: " << id.ToString().String();
            continue;
        }
        // A missing type, or one that is not a string, makes the response final.
        const COtxValue type = OTX::GetOptionalParameter(message, "type", COtxValue(), OTX::EmptyType);
        if (type.Type() == OTX::StringType && (type.String() == "Progress" || type.String() == "Event")) {
            VORM_LOG(Vorm::logTRACE, Function)
                << "async response: "
                << OTX::GetOptionalParameter(message, "value", COtxValue(), OTX::EmptyType).ToString().String();
            continue;
        }
        return message;
    }
}

bool ExtensionRequest::OnResponse(const COtxValue& message) {
    queue_.push(message);
    return true;
}

}  // namespace RemoteRuntime
