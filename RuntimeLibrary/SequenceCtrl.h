#pragma once
// The "Sequence" controller: the table of running sequences by run name and the requests that
// steer a running sequence.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "RuntimeLibrary/SequenceCtrlInterface.h"
#include "RuntimeLibrary/SequencerHostInterface.h"
#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vorm {

class SequenceCtrl : public vormextension::CommandObjectInterface,
                     public SequenceCtrlInterface,
                     public std::enable_shared_from_this<SequenceCtrl> {
public:
    explicit SequenceCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands);
    // Asks every running sequence to cancel; does not wait for the runs to end.
    ~SequenceCtrl() override;

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;
    // A "RunSequence" read from the link marks its run's name as pending until the run reserves
    // it or fails before, so that a "CancelSequence" read after it finds the run.
    void RequestRead(const std::string& name, const COtxValue& parameters) override;
    // A "RunSequence" the dispatcher refused before its command (no "id") ends its pending mark.
    void RequestDropped(const std::string& name, const COtxValue& parameters) override;

    void OTXHostEvent(const COtxValue& id, const COtxValue& event) override;

    // True while at least one run is in the table.
    bool IsSequenceRunning();
    // Calls the control operation of every run in name order, results dropped. The calls are
    // made outside the table lock, each on a reference taken under it.
    void ControlAllSequences(const std::string& action, const COtxValue& data);

    // Runs at most this many sequences at once, so that a dispatcher worker is always free for
    // the requests that steer them.
    static constexpr std::size_t MaxRunningSequences = 3;

    // The table as a run uses it. A run reserves its name before it gathers its documents
    // ("Sequence " + name + " is already running" when the name is reserved, "Too many
    // sequences running" when MaxRunningSequences names are reserved), enters its host
    // interface with the sequencer once it is ready, and removes its name on every way out after
    // a successful reservation. A "CancelSequence" of a reserved name that has not entered yet
    // is kept: EnterSequence then answers true, and the run cancels its sequencer before it runs.
    // So is one of a name with pending runs (read, not yet reserved): it covers those runs, and
    // the first of them to reserve the name takes it; ReserveSequence ends the run's pending mark
    // whether it succeeds or throws.
    void ReserveSequence(const std::string& name);
    bool EnterSequence(const std::string& name, const std::shared_ptr<SequencerHostInterface>& host,
                       const std::shared_ptr<selvaotx::Sequencer>& sequencer);
    void RemoveSequence(const std::string& name);

    // The result of a sequencer operation as a request's answer: an empty value, which would
    // leave the request without a final response, becomes an empty map.
    static COtxValue Answered(COtxValue result);

    // End of input: refuses new runs, asks every run to cancel and waits until no name is
    // reserved any more or the timeout has passed. True when the table is empty.
    bool CancelAllAndWait(std::chrono::milliseconds timeout);

private:
    COtxValue RunSequence(const COtxValue& id, const COtxValue& parameters);
    // The run of "RunSequence" with its parameters read; SequenceRun.cpp.
    COtxValue ExecuteRun(const std::shared_ptr<SequencerHostInterface>& host, const std::string& name,
                         const std::string& sequenceId, const std::string& odxId, const std::string& odxfId,
                         const COtxValue& parameters, bool stopOnEntry);
    COtxValue CancelSequence(const COtxValue& parameters);
    COtxValue ControlSequence(const COtxValue& parameters);
    COtxValue SendEvent(const COtxValue& parameters);

    // The running sequence of that name; throws "Sequence " + name + " not running".
    std::shared_ptr<SequencerHostInterface> FindSequence(const std::string& name);

    // The run's name of "RunSequence" parameters: "sequenceName", else "sequenceId"; throws the
    // parameter error.
    static COtxValue RunName(const COtxValue& parameters);
    // Ends one pending mark of name (none when the run was not read from a link), for a run that
    // fails before it reserves. The table lock is held for the second form, which answers
    // whether a kept cancel covered the run.
    void EndPendingRun(const std::string& name);
    bool EndPendingRunLocked(const std::string& name);

    // Runs read but not yet reserved, by name, and how many of them a kept cancel still covers.
    struct PendingRuns {
        int runs = 0;
        int cancelled = 0;
    };

    std::weak_ptr<vormextension::CommandInterface> host_;
    std::mutex tableLock_;
    std::condition_variable tableChanged_;
    std::map<std::string, std::shared_ptr<SequencerHostInterface>> table_;
    std::set<std::string> reserved_;           // names of runs from reservation to removal
    std::set<std::string> cancelledLoading_;  // reserved names cancelled before they entered the table
    std::map<std::string, PendingRuns> pending_;
    bool closing_ = false;
};

}  // namespace vorm
