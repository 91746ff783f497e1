#pragma once
// The "Context" controller. Not part of this build yet: every request fails with "Context
// controller not available yet".
#include <memory>

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/UnavailableCtrl.h"

namespace vorm {

class ContextCtrl : public UnavailableCtrl {
public:
    explicit ContextCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands)
        : UnavailableCtrl(commands, {UpdateContextRequest, ClearContextRequest},
                          "Context controller not available yet") {}
};

}  // namespace vorm
