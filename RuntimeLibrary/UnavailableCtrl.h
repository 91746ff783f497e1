#pragma once
// A controller whose backing library is not part of this build yet: it lists its requests, so
// that they reach it, and fails each with a fixed text.
#include <list>
#include <memory>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vorm {

class UnavailableCtrl : public vormextension::CommandObjectInterface {
public:
    std::list<std::string> SupportedCommands() override;
    // Throws the controller's text for a listed request and "Internal error - no such request: "
    // + name for any other.
    COtxValue Command(const std::string& name, const COtxValue& id,
                      const COtxValue& parameters) override;

protected:
    UnavailableCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
                    std::list<std::string> requests, std::string failure);

    std::weak_ptr<vormextension::CommandInterface> host_;

private:
    const std::list<std::string> requests_;
    const std::string failure_;
};

}  // namespace vorm
