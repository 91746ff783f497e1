#pragma once
// The "Module" controller. The communication-interface library is not part of this build yet:
// every request fails with "Module controller not available yet", and no supplier can be
// selected.
#include <memory>
#include <string>

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/UnavailableCtrl.h"

namespace vorm {

class ModuleCtrl : public UnavailableCtrl, public std::enable_shared_from_this<ModuleCtrl> {
public:
    ModuleCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
               const std::string&, const std::string&)
        : UnavailableCtrl(commands,
                          {GetSuppliersRequest, SelectSupplierRequest, ReleaseSupplierRequest,
                           GetModulesRequest, SelectModuleRequest, ReleaseModuleRequest,
                           ReadBatteryVoltageRequest},
                          "Module controller not available yet") {}

    // Releases the selected module and supplier; with none selectable there is nothing to do.
    COtxValue ReleaseSupplier(const COtxValue&) { return COtxString(""); }
};

}  // namespace vorm
