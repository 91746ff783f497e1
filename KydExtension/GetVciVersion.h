#pragma once
// "GetVciVersion" {"vciSN"}: the version report of one VCI. The report is
// {"kweVersion": the runtime product's installed version or "Not installed",
//  "vciVersionMismatch": whether the module state is neither 1 nor 2}, and for a usable VCI
// (connected for the purpose) also "kwePcVersionInfo", "kweVciVersionInfo" (application lists)
// and "nurvPcVersionInfo", "nurvVciVersionInfo" (only the "NURV Product Version" entries).
// A serial that is not a module key fails with "VCI: " + serial + " not found".
// Every request loads, binds and constructs the runtime afresh.
#include <string>

#include "KydExtension/NurvAPI.h"
#include "extension/NativeMethodInterface.h"

namespace kyd {

// The installer upgrade code of the VCI runtime product (a build setting).
const char* NurvRuntimeUpgradeCode();

class GetVciVersion : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
    static COtxValue versions(NurvAPI& api, const std::string& serial);
};

}  // namespace kyd
