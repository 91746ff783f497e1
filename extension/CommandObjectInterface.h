#pragma once
// A command object serves the requests whose names it lists.
#include <list>
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class CommandObjectInterface {
public:
    // The request names this object serves.
    virtual std::list<std::string> SupportedCommands() = 0;
    // Serves one request. The result is sent as "Success"; an empty value (type 0) sends nothing,
    // the object then answers later itself. A thrown exception or value is sent as "Fail".
    virtual COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) = 0;
    virtual ~CommandObjectInterface() = default;
};

}  // namespace vormextension
