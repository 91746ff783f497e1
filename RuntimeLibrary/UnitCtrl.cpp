/*
 * Answers unit requests by name and passes them on to the OTX value library, which holds the unit
 * specification and the selected country group. The object itself keeps a weak reference to the
 * command interface, through which it looks up the sequence controller. Command dispatches to the
 * two country group handlers, while a new specification enters through UpdateUnitSpec as a stream.
 * Failures leave as exceptions, except a failed load during construction, which is logged.
 */
#include "RuntimeLibrary/UnitCtrl.h"

#include <stdexcept>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "extension/ExtensionVersion.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "outside/ValdexUnits/OtxUnits.h"

namespace vorm {

UnitCtrl::UnitCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands) : host_(commands) {
    vormextension::ExtensionVersion::addVersion(OTX::GetComponentName(), OTX::GetComponentVersion(),
                                                OTX::GetComponentDate(), commands);
    try {
        LoadUnitSpecFromFileRef("UnitSpec.xml");
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "UnitCtrl::UnitCtrl") << "No OTX UNIT-SPEC available: " << e.what();
    }
}

std::list<std::string> UnitCtrl::SupportedCommands() {
    static const std::list<std::string> names{UpdateUnitSpecRequest, SetCountryGroupRequest, GetCountryGroupsRequest};
    return names;
}

COtxValue UnitCtrl::Command(const std::string& name, const COtxValue&, const COtxValue& parameters) {
    // This branch changes nothing and answers an empty string; the specification is replaced
    // through UpdateUnitSpec.
    if (name == UpdateUnitSpecRequest) return COtxString("");
    if (name == GetCountryGroupsRequest) return GetCountryGroups(parameters);
    if (name == SetCountryGroupRequest) return SetCountryGroup(parameters);
    throw std::runtime_error("Internal error - no such request: " + name);
}

void UnitCtrl::UpdateUnitSpec(std::istream& in) {
    const std::shared_ptr<vormextension::CommandInterface> commands = GetHostInterface(host_);
    // Checked before the stream is read, so a refusal leaves both the stream and the current
    // specification untouched.
    if (GetObject<SequenceCtrl>(commands, SequenceObjectName)->IsSequenceRunning()) {
        throw std::runtime_error("Cannot update unit spec while a sequence is running");
    }
    OTX::Initialise(in);
}

COtxValue UnitCtrl::GetCountryGroups(const COtxValue& parameters) {
    const COtxValue language = OTX::GetOptionalParameter(parameters, "language", COtxString(""), OTX::StringType);
    const COtxValue selected = OTX::GetCountryGroup();
    const COtxValue all = OTX::GetCountryGroups(language);
    return COtxMap{{COtxString("selectedGroup"), selected}, {COtxString("allGroups"), all}};
}

COtxValue UnitCtrl::SetCountryGroup(const COtxValue& parameters) {
    const COtxValue groupName = OTX::GetOptionalParameter(parameters, "groupName", COtxString(""), OTX::StringType);
    OTX::SetCountryGroup(groupName);
    // The selection is read back and compared, so a name that did not take effect ends in the
    // exception and the answer names a group that is really selected.
    if (!(OTX::GetCountryGroup() == groupName)) {
        throw std::runtime_error("failed to select group" + groupName.String());
    }
    return COtxMap{{COtxString("selectedGroup"), groupName}};
}

}  // namespace vorm
