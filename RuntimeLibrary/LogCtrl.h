#pragma once
// The "Log" controller: reporting levels of the eight log subsystems, reading a log back in
// batches and emptying a log.
#include <list>
#include <memory>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vorm {

class LogCtrl : public vormextension::CommandObjectInterface {
public:
    // develop: "ClearLog" is ignored.
    LogCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands, bool develop);

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

private:
    COtxValue GetLogLevels(const COtxValue& parameters);
    COtxValue SetLogLevel(const COtxValue& parameters);
    COtxValue ClearLog(const COtxValue& parameters);
    // Sends the entries as "Progress" responses, one per batch, then answers "GetLog".
    COtxValue GetLog(const COtxValue& id, const COtxValue& parameters);

    const bool develop_;
    std::weak_ptr<vormextension::CommandInterface> host_;
};

}  // namespace vorm
