#pragma once
// The "Context" controller: the shared context, one map of named context variables that the
// page merges into ("UpdateContext") and empties ("ClearContext"). A run whose container has
// no context of its own gets a copy.
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"
#include "outside/Valdex/COtxValue.h"

namespace vorm {

class ContextCtrl : public vormextension::CommandObjectInterface {
public:
    explicit ContextCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands);
    ~ContextCtrl() override;

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    // A copy of the context.
    COtxValue GetContext();

private:
    // Refused at once while a sequence runs. Otherwise the new entries are read (from the file
    // store, too) and parsed before the context lock is taken; under it the running check is
    // made again and the entries are merged.
    COtxValue UpdateContext(const COtxValue& parameters);
    COtxValue ClearContext();

    std::mutex lock_;
    COtxValue context_;
    std::weak_ptr<vormextension::CommandInterface> host_;
};

}  // namespace vorm
