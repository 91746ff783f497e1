#pragma once
// The host interface of one run: passes the sequencer's events to the sequence controller with
// the run's name under "sequenceId", and holds the run's sequencer once the run is entered into
// the controller's table.
#include <memory>

#include "RuntimeLibrary/SequenceCtrlInterface.h"
#include "outside/SelvaOTX/Sequencer.h"
#include "outside/Valdex/COtxValue.h"

namespace vorm {

class SequencerHostInterface : public selvaotx::HostInterface {
public:
    SequencerHostInterface(std::weak_ptr<SequenceCtrlInterface> controller, COtxValue name, COtxValue id);

    // Any thread. Adds "sequenceId" (the run's name) unless the event has one and sends it.
    // Throws "No host interface" when the controller is gone.
    void Event(COtxValue& event) override;

    // Set once, under the controller's table lock, before the run enters the table.
    void SetSequencer(std::shared_ptr<selvaotx::Sequencer> sequencer) { sequencer_ = std::move(sequencer); }
    const std::shared_ptr<selvaotx::Sequencer>& GetSequencer() const { return sequencer_; }
    const COtxValue& Name() const { return name_; }
    const COtxValue& Id() const { return id_; }

private:
    std::weak_ptr<SequenceCtrlInterface> controller_;
    std::shared_ptr<selvaotx::Sequencer> sequencer_;
    COtxValue name_;
    COtxValue id_;
};

}  // namespace vorm
