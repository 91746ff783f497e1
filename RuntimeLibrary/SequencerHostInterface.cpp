/*
 * Labels a sequencer's events with the run's name and hands them to the controller together with
 * the run's request id.
 */
#include "RuntimeLibrary/SequencerHostInterface.h"

#include <stdexcept>

namespace vorm {

namespace {
const COtxValue SequenceIdKey = COtxString("sequenceId");
}  // namespace

SequencerHostInterface::SequencerHostInterface(std::weak_ptr<SequenceCtrlInterface> controller, COtxValue name,
                                               COtxValue id)
    : controller_(std::move(controller)), name_(std::move(name)), id_(std::move(id)) {}

void SequencerHostInterface::Event(COtxValue& event) {
    // The weak reference avoids an ownership cycle through the controller's table; the locked copy
    // keeps the controller alive during the call.
    const std::shared_ptr<SequenceCtrlInterface> controller = controller_.lock();
    if (!controller) throw std::runtime_error("No host interface");
    event.Map().emplace(SequenceIdKey, name_);  // an event's own "sequenceId" stays
    controller->OTXHostEvent(id_, event);
}

}  // namespace vorm
