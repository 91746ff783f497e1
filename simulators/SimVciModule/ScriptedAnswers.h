#pragma once
// The command object of a simulated module: serves every request name of the scenario by running
// its answer steps, and "GetVersions" with the module's version record unless the scenario
// scripts it.
#include <functional>
#include <memory>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"
#include "simulators/SimVciModule/Scenario.h"
#include "util/CComm.h"

namespace vorm::simvci {

class ScriptedAnswers : public vormextension::CommandObjectInterface {
public:
    // The channel is the connection's, for the steps that close it or write raw bytes; both are
    // held weakly. resetConnection resets it.
    ScriptedAnswers(std::shared_ptr<const Scenario> scenario,
                    const std::shared_ptr<vormextension::CommandInterface>& host,
                    const std::shared_ptr<VormUtil::CComm>& channel, std::function<void()> resetConnection);

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

private:
    const std::shared_ptr<const Scenario> scenario_;
    std::weak_ptr<vormextension::CommandInterface> host_;
    std::weak_ptr<VormUtil::CComm> channel_;
    const std::function<void()> resetConnection_;
};

}  // namespace vorm::simvci
