/*
 * Stands in for a controller that cannot work: it announces the requests it was given and answers
 * each by throwing its failure text, so callers get a reason.
 */
#include "RuntimeLibrary/UnavailableCtrl.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Skarn/CLog.h"

namespace vorm {

UnavailableCtrl::UnavailableCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
                                 std::list<std::string> requests, std::string failure)
    : host_(commands), requests_(std::move(requests)), failure_(std::move(failure)) {}

std::list<std::string> UnavailableCtrl::SupportedCommands() { return requests_; }

COtxValue UnavailableCtrl::Command(const std::string& name, const COtxValue&, const COtxValue&) {
    // Separates a request routed here by mistake from a listed one, which is logged before it
    // fails.
    if (std::find(requests_.begin(), requests_.end(), name) == requests_.end()) {
        throw std::runtime_error("Internal error - no such request: " + name);
    }
    VORM_LOG_OBJ(Vorm::logWARNING, "UnavailableCtrl::Command") << name << ": " << failure_;
    throw std::runtime_error(failure_);
}

}  // namespace vorm
