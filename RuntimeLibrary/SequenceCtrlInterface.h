#pragma once
// What a run's host interface needs of the sequence controller: sending an event of the run.
#include "outside/Valdex/COtxValue.h"

namespace vorm {

class SequenceCtrlInterface {
public:
    // Sends event as a "Progress" response of the "RunSequence" request id.
    virtual void OTXHostEvent(const COtxValue& id, const COtxValue& event) = 0;

protected:
    ~SequenceCtrlInterface() = default;
};

}  // namespace vorm
