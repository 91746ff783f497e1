/*
 * Tracks sequence runs by name and routes the requests that start, cancel, control or signal them.
 * A run moves from pending_ (request read) to reserved_ (documents loading) and then also into
 * table_ (sequencer ready), until RemoveSequence clears it. tableLock_ guards these collections
 * and closing_, so a cancel finds the run at whichever stage it has reached. Sequencer operations
 * are called with that lock released, on shared references copied while it was held.
 */
#include "RuntimeLibrary/SequenceCtrl.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "extension/ExtensionVersion.h"
#include "extension/ResponseType.h"
#include "outside/Dessel/DesselVersion.h"
#include "outside/Flindor/FlindorVersion.h"
#include "outside/SelvaOTX/SelvaVersion.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace vorm {

namespace {

// Shared by FindSequence and CancelSequence, so both report an unknown name with the same text.
std::string notRunning(const std::string& name) { return "Sequence " + name + " not running"; }

std::string shuttingDown() { return "Sequence runtime is shutting down"; }

}  // namespace

COtxValue SequenceCtrl::Answered(COtxValue result) {
    if (result.Type() == OTX::EmptyType) return COtxMap();
    return result;
}

// Keeps only a weak reference to the command interface; the three component versions are
// registered through the strong one passed in.
SequenceCtrl::SequenceCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands) : host_(commands) {
    vormextension::ExtensionVersion::addVersion(selvaotx::GetComponentName(), selvaotx::GetComponentVersion(),
                                                selvaotx::GetComponentDate(), commands);
    vormextension::ExtensionVersion::addVersion(Dessel::GetComponentName(), Dessel::GetComponentVersion(),
                                                Dessel::GetComponentDate(), commands);
    vormextension::ExtensionVersion::addVersion(Flindor::GetComponentName(), Flindor::GetComponentVersion(),
                                                Flindor::GetComponentDate(), commands);
}

// ControlAllSequences catches whatever a sequencer throws, which matters here: an exception
// leaving a destructor would terminate the process.
SequenceCtrl::~SequenceCtrl() { ControlAllSequences(SequenceActionCancel, COtxMap()); }

std::list<std::string> SequenceCtrl::SupportedCommands() {
    // Each name listed here needs its branch in Command, which throws for any other name.
    static const std::list<std::string> names{RunSequenceRequest, CancelSequenceRequest, ControlSequenceRequest,
                                              SendEventRequest};
    return names;
}

COtxValue SequenceCtrl::Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    // Only a run needs the request id: its host interface sends the run's progress events under
    // it.
    if (name == RunSequenceRequest) return RunSequence(id, parameters);
    if (name == CancelSequenceRequest) return CancelSequence(parameters);
    if (name == ControlSequenceRequest) return ControlSequence(parameters);
    if (name == SendEventRequest) return SendEvent(parameters);
    throw std::runtime_error("Internal error - no such request: " + name);
}

void SequenceCtrl::RequestRead(const std::string& name, const COtxValue& parameters) {
    if (name != RunSequenceRequest) return;
    std::string run;
    try {
        // Must yield the same name as RunSequence does later, or the mark would never be ended.
        run = RunName(parameters).String();
    } catch (...) {
        return;  // the run fails on its worker before it reserves a name
    }
    std::lock_guard lock(tableLock_);
    // A first request creates the entry with both counts at zero, so runs becomes 1; further
    // requests for the same name add to it.
    ++pending_[run].runs;
}

void SequenceCtrl::RequestDropped(const std::string& name, const COtxValue& parameters) {
    if (name != RunSequenceRequest) return;
    std::string run;
    try {
        run = RunName(parameters).String();
    } catch (...) {
        return;  // not marked when read
    }
    EndPendingRun(run);
}

COtxValue SequenceCtrl::RunName(const COtxValue& parameters) {
    // Read first even when "sequenceName" is given, so a request without "sequenceId" throws here
    // and leaves no mark. RunSequence fails on the same parameter before its own cleanup block, so
    // the counts stay matched.
    const COtxValue sequenceId = OTX::GetParameter(parameters, "sequenceId", OTX::StringType);
    return OTX::GetOptionalParameter(parameters, "sequenceName", sequenceId, OTX::StringType);
}

void SequenceCtrl::EndPendingRun(const std::string& name) {
    std::lock_guard lock(tableLock_);
    EndPendingRunLocked(name);
}

// Keeps cancelled no greater than runs. Example: two runs are pending and a cancel sets cancelled
// to 2, then a third request makes runs 3. The first two calls return true and leave 1 and 0
// cancelled; the third returns false and erases the entry.
bool SequenceCtrl::EndPendingRunLocked(const std::string& name) {
    const auto entry = pending_.find(name);
    if (entry == pending_.end()) return false;
    const bool cancelled = entry->second.cancelled > 0;
    if (cancelled) --entry->second.cancelled;
    if (--entry->second.runs == 0) pending_.erase(entry);
    return cancelled;
}

void SequenceCtrl::OTXHostEvent(const COtxValue& id, const COtxValue& event) {
    GetHostInterface(host_)->sendResponse(vormextension::Progress, RunSequenceRequest, id, event);
}

bool SequenceCtrl::IsSequenceRunning() {
    std::lock_guard lock(tableLock_);
    // Runs that are still loading hold only a reservation and do not count here.
    return !table_.empty();
}

void SequenceCtrl::ControlAllSequences(const std::string& action, const COtxValue& data) {
    std::vector<std::pair<std::string, std::shared_ptr<selvaotx::Sequencer>>> runs;
    {
        std::lock_guard lock(tableLock_);
        // The sequencer is already set for every entry, because EnterSequence sets it before
        // adding the host to the table.
        for (const auto& [name, host] : table_) runs.emplace_back(name, host->GetSequencer());
    }
    // A control operation that waits for its run to end must not hold up the run's removal.
    for (const auto& [name, sequencer] : runs) {
        VORM_LOG_OBJ(Vorm::logTRACE, "SequenceCtrl::ControlAllSequences")
            << "sequence: " << name << " action: " << action;
        // A failure is logged and the loop goes on, so one sequencer cannot keep the others from
        // getting the action.
        try {
            sequencer->Control(action, data);
        } catch (const std::exception& e) {
            VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::ControlAllSequences")
                << "sequence: " << name << " action: " << action << " failed: " << e.what();
        } catch (...) {
            VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::ControlAllSequences")
                << "sequence: " << name << " action: " << action << " failed";
        }
    }
}

void SequenceCtrl::ReserveSequence(const std::string& name) {
    std::lock_guard lock(tableLock_);
    // Comes before the checks because a refused run must use up its pending mark too.
    const bool cancelled = EndPendingRunLocked(name);
    if (closing_) throw std::runtime_error(shuttingDown());
    if (reserved_.count(name)) throw std::runtime_error("Sequence " + name + " is already running");
    // With a limit of 3, the third name passes at size 2 and a fourth is refused.
    if (reserved_.size() >= MaxRunningSequences) throw std::runtime_error("Too many sequences running");
    reserved_.insert(name);
    // Recorded only after the reservation succeeded: a refused run never calls RemoveSequence, so
    // its entry would linger and cancel a later run.
    if (cancelled) cancelledLoading_.insert(name);
}

bool SequenceCtrl::EnterSequence(const std::string& name, const std::shared_ptr<SequencerHostInterface>& host,
                                 const std::shared_ptr<selvaotx::Sequencer>& sequencer) {
    std::lock_guard lock(tableLock_);
    // Checked again because shutdown may begin while documents load, and its cancel reaches only
    // runs already in the table.
    if (closing_) throw std::runtime_error(shuttingDown());
    host->SetSequencer(sequencer);
    sequencer->SetHostInterface(host);
    table_.emplace(name, host);
    // Read under the same lock as the insertion, so a cancel lands either in this set or on the
    // table entry, never in between.
    return cancelledLoading_.count(name) != 0;
}

void SequenceCtrl::RemoveSequence(const std::string& name) {
    {
        // A run that failed while loading has no table entry; erasing an absent name does nothing.
        std::lock_guard lock(tableLock_);
        table_.erase(name);
        reserved_.erase(name);
        cancelledLoading_.erase(name);
    }
    tableChanged_.notify_all();
}

bool SequenceCtrl::CancelAllAndWait(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(tableLock_);
        // Set before the cancel goes out, so no run can enter the table after ControlAllSequences
        // has copied it.
        closing_ = true;
    }
    ControlAllSequences(SequenceActionCancel, COtxMap());
    std::unique_lock lock(tableLock_);
    // Waiting releases the lock, which RemoveSequence needs. The condition is tested before the
    // first sleep, so an idle controller returns at once.
    tableChanged_.wait_for(lock, timeout, [this] { return reserved_.empty() && table_.empty(); });
    return table_.empty();
}

std::shared_ptr<SequencerHostInterface> SequenceCtrl::FindSequence(const std::string& name) {
    std::lock_guard lock(tableLock_);
    const auto entry = table_.find(name);
    if (entry == table_.end()) throw std::runtime_error(notRunning(name));
    return entry->second;
}

COtxValue SequenceCtrl::CancelSequence(const COtxValue& parameters) {
    const std::string name = OTX::GetParameter(parameters, "sequenceId", OTX::StringType).String();
    VORM_LOG_OBJ(Vorm::logTRACE, "SequenceCtrl::CancelSequence") << "sequenceId: " << name;
    std::shared_ptr<SequencerHostInterface> run;
    {
        // One lock spans all three lookups; otherwise a run could change stage between them and be
        // missed.
        std::lock_guard lock(tableLock_);
        const auto entry = table_.find(name);
        if (entry != table_.end()) {
            run = entry->second;
        } else if (reserved_.count(name)) {
            // Still gathering its documents: the run cancels its sequencer once it has one.
            cancelledLoading_.insert(name);
            return COtxMap({{COtxString(SequenceStateKey), COtxString(SequenceStateCancelled)}});
        } else if (const auto pending = pending_.find(name); pending != pending_.end()) {
            // Read before this request, not yet on its worker: kept for the run that reserves it.
            pending->second.cancelled = pending->second.runs;
            return COtxMap({{COtxString(SequenceStateKey), COtxString(SequenceStateCancelled)}});
        } else {
            throw std::runtime_error(notRunning(name));
        }
    }
    // Called after the lock is released, since Control may wait for the run to end and the run
    // needs the lock to remove itself.
    return Answered(run->GetSequencer()->Control(SequenceActionCancel, COtxValue()));
}

COtxValue SequenceCtrl::ControlSequence(const COtxValue& parameters) {
    const std::string name = OTX::GetParameter(parameters, "sequenceId", OTX::StringType).String();
    const std::string action = OTX::GetParameter(parameters, "action", OTX::StringType).String();
    const COtxValue data = OTX::GetOptionalParameter(parameters, "parameters", COtxMap(), OTX::MapType);
    VORM_LOG_OBJ(Vorm::logTRACE, "SequenceCtrl::ControlSequence") << "sequenceId: " << name << " action: " << action;
    // The shared reference keeps the host and its sequencer alive even if the run is removed
    // meanwhile.
    const std::shared_ptr<SequencerHostInterface> run = FindSequence(name);
    return Answered(run->GetSequencer()->Control(action, data));
}

COtxValue SequenceCtrl::SendEvent(const COtxValue& parameters) {
    const std::string name = OTX::GetParameter(parameters, "sequenceId", OTX::StringType).String();
    VORM_LOG_OBJ(Vorm::logTRACE, "SequenceCtrl::SendEvent") << "sequenceId: " << name;
    std::shared_ptr<SequencerHostInterface> run;
    try {
        run = FindSequence(name);
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "SequenceCtrl::SendEvent") << e.what();
        throw;
    }
    // The sequencer receives the whole request parameters, "sequenceId" included.
    run->GetSequencer()->SendEvent(parameters);
    return COtxString("");
}

}  // namespace vorm
