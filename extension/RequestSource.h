#pragma once
// The reading side of a link as the dispatcher sees it: complete requests, one at a time, from
// whichever thread holds the reader's role (never two at once).
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class RequestSource {
public:
    virtual ~RequestSource() = default;
    // Reads the next complete request; false when the link has ended.
    virtual bool nextRequest(COtxValue& request) = 0;
    // Whether a further request may be at hand without waiting for the peer.
    virtual bool moreReady() const = 0;
    // The link that may hold back the answers to requests read here (HeldAnswers), or null.
    virtual const void* answerLink() const { return nullptr; }
    // Writes the messages held back on that link; a failure ends the link.
    virtual void writeHeld() {}
};

}  // namespace vormextension
