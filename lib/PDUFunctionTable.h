#pragma once
// The 29 functions of one D-PDU API implementation, loaded at run time through the suite's one
// binding (vorm::pdu::PduApiBinding). The slots are public and always callable: a function the
// library does not export is bound to a stand-in that answers PDU_ERR_FCT_FAILED (PDUDestruct's
// does nothing), and its name is listed by Missing(). Destruction calls PDUDestruct once, then
// unloads the library.
#include <memory>
#include <string>
#include <vector>

#include "outside/pdu/PduApiBinding.h"
#include "outside/pdu/pdu_api.h"

class PDUFunctionTable {
public:
    // path: the file to load (see vorm::pdu::libraryPath). Throws std::runtime_error
    // "Unable to load <path>\n\t\t\t\t\tDescription:- <the loader's text>".
    explicit PDUFunctionTable(const char* path);
    ~PDUFunctionTable();
    PDUFunctionTable(const PDUFunctionTable&) = delete;
    PDUFunctionTable& operator=(const PDUFunctionTable&) = delete;

    // Names of the functions the library does not export, in export-ordinal order.
    const std::vector<std::string>& Missing() const { return binding_->missing(); }

    decltype(&::PDUModuleConnect) PDUModuleConnect;
    decltype(&::PDUModuleDisconnect) PDUModuleDisconnect;
    decltype(&::PDUGetTimestamp) PDUGetTimestamp;
    decltype(&::PDUIoCtl) PDUIoCtl;
    decltype(&::PDUGetVersion) PDUGetVersion;
    decltype(&::PDUGetStatus) PDUGetStatus;
    decltype(&::PDUGetLastError) PDUGetLastError;
    decltype(&::PDUGetResourceStatus) PDUGetResourceStatus;
    decltype(&::PDUCreateComLogicalLink) PDUCreateComLogicalLink;
    decltype(&::PDUDestroyComLogicalLink) PDUDestroyComLogicalLink;
    decltype(&::PDUConnect) PDUConnect;
    decltype(&::PDUDisconnect) PDUDisconnect;
    decltype(&::PDULockResource) PDULockResource;
    decltype(&::PDUUnlockResource) PDUUnlockResource;
    decltype(&::PDUGetComParam) PDUGetComParam;
    decltype(&::PDUSetComParam) PDUSetComParam;
    decltype(&::PDUStartComPrimitive) PDUStartComPrimitive;
    decltype(&::PDUCancelComPrimitive) PDUCancelComPrimitive;
    decltype(&::PDUGetEventItem) PDUGetEventItem;
    decltype(&::PDUDestroyItem) PDUDestroyItem;
    decltype(&::PDURegisterEventCallback) PDURegisterEventCallback;
    decltype(&::PDUGetObjectId) PDUGetObjectId;
    decltype(&::PDUGetModuleIds) PDUGetModuleIds;
    decltype(&::PDUGetResourceIds) PDUGetResourceIds;
    decltype(&::PDUGetConflictingResources) PDUGetConflictingResources;
    decltype(&::PDUGetUniqueRespIdTable) PDUGetUniqueRespIdTable;
    decltype(&::PDUSetUniqueRespIdTable) PDUSetUniqueRespIdTable;
    decltype(&::PDUConstruct) PDUConstruct;
    decltype(&::PDUDestruct) PDUDestruct;

private:
    std::unique_ptr<vorm::pdu::PduApiBinding> binding_;
};
