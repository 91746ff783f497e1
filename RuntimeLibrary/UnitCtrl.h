#pragma once
// The "Unit" controller: the process's unit specification (loaded from "UnitSpec.xml" beside the
// program at start-up, replaced by a stored "UNITSPEC" file) and its country groups.
#include <istream>
#include <list>
#include <memory>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vorm {

class UnitCtrl : public vormextension::CommandObjectInterface {
public:
    // Adds the value library's version record and loads "UnitSpec.xml"; without a readable one
    // the controller still serves its requests.
    explicit UnitCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands);

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    // Replaces the unit specification with the one read from in; throws "Cannot update unit spec
    // while a sequence is running" while a run is in the sequence table.
    void UpdateUnitSpec(std::istream& in);

private:
    COtxValue GetCountryGroups(const COtxValue& parameters);
    COtxValue SetCountryGroup(const COtxValue& parameters);

    std::weak_ptr<vormextension::CommandInterface> host_;
};

}  // namespace vorm
