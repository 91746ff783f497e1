#pragma once
// The "Persistence" controller: lets the page replace, read and clear the runtime's persistent
// OTX values, which every run hands to its sequencer.
#include <list>
#include <memory>
#include <string>

#include "RuntimeLibrary/PersistenceImpl.h"
#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vorm {

class PersistenceCtrl : public vormextension::CommandObjectInterface {
public:
    explicit PersistenceCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands);
    ~PersistenceCtrl() override;

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    std::shared_ptr<PersistenceImpl> GetPersistenceImpl();

private:
    COtxValue SetPersistence(const COtxValue& parameters);
    COtxValue GetPersistence();
    COtxValue ClearPersistence();

    std::weak_ptr<vormextension::CommandInterface> host_;
    std::shared_ptr<PersistenceImpl> store_;
};

}  // namespace vorm
