#pragma once
// The receiver of what an extension sends to its requester: every complete message in arrival
// order, on the requester's reader thread, then once the reason the link ended.
#include <cstddef>
#include <string>
#include <vector>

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
    // Complete messages as their JSON texts, texts[0, count) in arrival order, each already
    // checked to read (OTX::CheckJSON); only when takesText(). The receiver takes them and may
    // leave empty strings with room in their places, for the caller to fill again.
    virtual void OnResponseTexts(std::vector<std::string>& texts, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) OnResponse(OTX::FromJSON(texts[i]));
    }

    // The link ended (the channel's error text, such as "Remote end closed", "Cancelled" or
    // "Invalid length"); no message follows. By default handed on as a string message.
    virtual void OnEnd(const std::string& reason) { OnResponse(COtxString(reason)); }

    // The requester is being destroyed (any thread): a response callback that waits, for room
    // say, must return now.
    virtual void OnStop() {}
};

}  // namespace vormextension
