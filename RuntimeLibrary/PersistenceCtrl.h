#pragma once
// The "Persistence" controller. Not part of this build yet: every request fails with
// "Persistence controller not available yet".
#include <memory>

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/UnavailableCtrl.h"

namespace vorm {

class PersistenceCtrl : public UnavailableCtrl {
public:
    explicit PersistenceCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands)
        : UnavailableCtrl(commands,
                          {SetPersistenceRequest, GetPersistenceRequest, ClearPersistenceRequest},
                          "Persistence controller not available yet") {}
};

}  // namespace vorm
