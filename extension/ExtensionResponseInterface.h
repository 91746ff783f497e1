#pragma once
// The receiver of what an extension sends to its requester: every complete message in arrival
// order, on the requester's reader thread, then once the reason the link ended.
#include <string>

#include "outside/Valdex/COtxValue.h"
#include "outside/Valdex/OtxJson.h"

namespace vormextension {

class ExtensionResponseInterface {
public:
    // One complete message; the result is ignored.
    virtual bool OnResponse(const COtxValue& message) = 0;
    virtual ~ExtensionResponseInterface() = default;

    // Whether messages that come in one envelope are wanted as their JSON text, so that the
    // receiver reads them itself, off the requester's reader thread.
    virtual bool takesText() const { return false; }
    // One complete message as its JSON text, already checked to read (OTX::CheckJSON); only
    // when takesText(). The result is ignored.
    virtual bool OnResponseText(std::string text) { return OnResponse(OTX::FromJSON(text)); }

    // The link ended (the channel's error text, such as "Remote end closed", "Cancelled" or
    // "Invalid length"); no message follows. By default handed on as a string message.
    virtual void OnEnd(const std::string& reason) { OnResponse(COtxString(reason)); }

    // The requester is being destroyed (any thread): a response callback that waits, for room
    // say, must return now.
    virtual void OnStop() {}
};

}  // namespace vormextension
