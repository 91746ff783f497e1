/*
 * Keeps a map of context values and serves two commands on it, one merging entries and one
 * removing them all. Command dispatches by name. UpdateContext also asks the sequence controller
 * whether a run is active, while GetContext returns the value under the same lock that guards both
 * changes.
 */
#include "RuntimeLibrary/ContextCtrl.h"

#include <stdexcept>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RequestValue.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "outside/Skarn/CLog.h"

namespace vorm {

// The context starts as an empty map, not an empty value, because Map() refuses anything that is
// not a map.
ContextCtrl::ContextCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands)
    : context_(COtxMap()), host_(commands) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ContextCtrl::ContextCtrl");
}

ContextCtrl::~ContextCtrl() { VORM_LOG_OBJ(Vorm::logTRACE, "ContextCtrl::~ContextCtrl"); }

std::list<std::string> ContextCtrl::SupportedCommands() {
    static const std::list<std::string> names{UpdateContextRequest, ClearContextRequest};
    return names;
}

COtxValue ContextCtrl::Command(const std::string& name, const COtxValue&, const COtxValue& parameters) {
    if (name == UpdateContextRequest) return UpdateContext(parameters);
    if (name == ClearContextRequest) return ClearContext();
    // Reached for a name outside SupportedCommands; a new command has to be added in both places.
    throw std::runtime_error("Internal error - no such request: " + name);
}

COtxValue ContextCtrl::GetContext() {
    std::lock_guard<std::mutex> guard(lock_);
    return context_;
}

COtxValue ContextCtrl::UpdateContext(const COtxValue& parameters) {
    const auto commands = GetHostInterface(host_);
    const auto sequences = GetObject<SequenceCtrl>(commands, SequenceObjectName);
    const auto refuseWhileRunning = [&sequences] {
        if (sequences->IsSequenceRunning())
            throw std::runtime_error("Cannot update context while a sequence is running");
    };
    // During a run nothing is read: the refusal comes before any failure of the new value.
    refuseWhileRunning();
    // Read before the lock is taken, so a slow read does not hold up GetContext or ClearContext.
    const COtxValue update = ReadRequestValue(commands, parameters);
    // Refers into update, which must therefore live until the merge is done.
    const OTX::ValueMap& entries = update.Map();  // refuses a value that is not a map

    std::lock_guard<std::mutex> guard(lock_);
    VORM_LOG_OBJ(Vorm::logTRACE, "ContextCtrl::UpdateContext") << " size: " << context_.Map().size();
    refuseWhileRunning();  // a run may have started while the value was read
    OTX::ValueMap& context = context_.Map();
    // Merges and does not replace: {A:1, B:2} updated with {B:3, C:4} becomes {A:1, B:3, C:4}.
    for (const auto& [key, value] : entries) context[key] = value;
    return COtxString("");
}

COtxValue ContextCtrl::ClearContext() {
    std::lock_guard<std::mutex> guard(lock_);
    // Emptied in place, so context_ remains a map that later updates can merge into.
    context_.Map().clear();
    return COtxString("");
}

}  // namespace vorm
