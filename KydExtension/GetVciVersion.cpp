/*
 * Assembles the version report for the VCI whose serial the request names. The request entry point
 * reads the serial and builds a runtime interface that lives only for that call, then hands both
 * to versions, which works on whatever interface it is given. There the module is looked up first
 * and the installed product next, and the device is connected only for the lists that need it.
 */
#include "KydExtension/GetVciVersion.h"

#include "KydExtension/LogSafe.h"
#include "KydExtension/WindowsHelpers.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

#ifndef KYD_NURV_UPGRADE_CODE
#error "KYD_NURV_UPGRADE_CODE names the VCI runtime product's upgrade code"
#endif

namespace kyd {

const char* NurvRuntimeUpgradeCode() { return KYD_NURV_UPGRADE_CODE; }

COtxValue GetVciVersion::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "GetVciVersion::NativeMethod") << "";
    const std::string serial = OTX::GetParameter(parameters, "vciSN", OTX::StringType).String();
    NurvAPI api(std::make_shared<NurvDLL>());
    return versions(api, serial);
}

COtxValue GetVciVersion::versions(NurvAPI& api, const std::string& serial) {
    VORM_LOG(Vorm::logTRACE, "GetVciVersion::versions") << "Serial Number: " << LogSafe(serial);
    const ModuleState module = FindModule(api.getModules(), serial);
    const auto product = GetProductNameAndVersion(GetRelatedProductCode(NurvRuntimeUpgradeCode()));
    OTX::ValueMap report;
    report[COtxString("kweVersion")] = COtxString(product.at("version"));
    report[COtxString("vciVersionMismatch")] = COtxBool(!module.usable());
    // A mismatched module leaves the report with its first two entries: connect and the queries
    // behind it are skipped.
    if (module.usable()) {
        api.connect(serial, module.interfaceId);
        report[COtxString("kwePcVersionInfo")] = api.getAppsPC();
        report[COtxString("kweVciVersionInfo")] = api.getAppsVCI();
        const COtxValue info = api.getVersionInfo("NURV Product Version");
        report[COtxString("nurvPcVersionInfo")] = info.List().at(0);
        report[COtxString("nurvVciVersionInfo")] = info.List().at(1);
        api.disconnect();
    }
    return COtxMap(report);
}

}  // namespace kyd
