#pragma once
// "HandleVciAliasName" {"Cmd", "vciSN", "vciAlias"} (all three required): "Read" answers the
// VCI's alias text, "Write" stores "vciAlias" in the VCI over a master connection and answers it.
// Checks, in order: "Invalid_VciSN" (empty serial), "Invalid_Cmd", "Invalid_vciAlias" (Write with
// an empty alias), "Input Alias is too long" (over 7 bytes), "Alias contains a forbidden
// character" (not [A-Za-z0-9]+), then "VCI: " + serial + " not found" and, for a module state
// other than 1 or 2, "VCI mismatch detected for : " + serial.
#include <string>

#include "KydExtension/NurvAPI.h"
#include "extension/NativeMethodInterface.h"

namespace kyd {

class VciAliasNameHandler : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
    static COtxValue getAliasName(NurvAPI& api, const std::string& serial);
    static bool setAliasName(NurvAPI& api, const std::string& alias, const std::string& serial);
};

}  // namespace kyd
