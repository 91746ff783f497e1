// The 29 exported functions of the simulated D-PDU API; each answers a status the scenario forces,
// else hands its call to the simulator. Built with SIMPDU_PARTIAL, PDUGetConflictingResources is
// left out (libSimPDUPartial.so, an incomplete implementation).
#include "simulators/SimPDU/Simulator.h"
#include "outside/pdu/pdu_api.h"

using simpdu::Simulator;

namespace {

// Asks the simulator for a status forced on this function. The status is written only through the
// reference, so callers read it just when the answer is true. An id narrows the question to one
// parameter or I/O control; the other callers leave it at PDU_ID_UNDEF.
bool forced(const char* function, T_PDU_ERROR& status, UNUM32 id = PDU_ID_UNDEF) {
    return Simulator::instance().forced(function, id, status);
}

}  // namespace

extern "C" {

// C linkage keeps the exported name unmangled, so a client can look it up with dlsym. This is the
// one export that does not ask forced() first: its status comes from construct() alone.
T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag) {
    return Simulator::instance().construct(OptionStr, pAPITag);
}

T_PDU_ERROR PDUDestruct(void) {
    // The status is declared without a value and lives only inside this if statement. A forced
    // status returns before destruct() is reached, so the simulator keeps its state.
    if (T_PDU_ERROR status; forced("PDUDestruct", status)) return status;
    return Simulator::instance().destruct();
}

T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) {
    // The forced status comes before the simulator looks at the handle, so it is answered for an
    // unknown module too, and the module is not connected.
    if (T_PDU_ERROR status; forced("PDUModuleConnect", status)) return status;
    return Simulator::instance().moduleConnect(hMod);
}

// A forced status leaves the module as it was, because moduleDisconnect() is not reached.
T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) {
    if (T_PDU_ERROR status; forced("PDUModuleDisconnect", status)) return status;
    return Simulator::instance().moduleDisconnect(hMod);
}

// On a forced status the caller's list pointer stays unwritten and no item is made, so there is
// nothing to give to PDUDestroyItem.
T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) {
    if (T_PDU_ERROR status; forced("PDUGetModuleIds", status)) return status;
    return Simulator::instance().getModuleIds(pModuleIdList);
}

T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) {
    // The short name is not part of the question, so a status forced here cannot tell one name
    // from another.
    if (T_PDU_ERROR status; forced("PDUGetObjectId", status)) return status;
    return Simulator::instance().getObjectId(pduObjectType, pShortname, pPduObjectId);
}

// The module and the resource data are judged by getResourceIds(); a forced status returns without
// looking at either.
T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData, PDU_RSC_ID_ITEM** pResourceIdList) {
    if (T_PDU_ERROR status; forced("PDUGetResourceIds", status)) return status;
    return Simulator::instance().getResourceIds(hMod, pResourceIdData, pResourceIdList);
}

#ifndef SIMPDU_PARTIAL
// Under SIMPDU_PARTIAL the symbol does not exist at all, so a client's lookup of this name fails
// instead of the call answering an error.
T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                       PDU_RSC_CONFLICT_ITEM** pOutputConflictList) {
    if (T_PDU_ERROR status; forced("PDUGetConflictingResources", status)) return status;
    return Simulator::instance().getConflictingResources(resourceId, pInputModuleList, pOutputConflictList);
}
#endif

// The caller owns the status item and passes it by a single pointer, so no new item comes back to
// be destroyed.
T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) {
    if (T_PDU_ERROR status; forced("PDUGetResourceStatus", status)) return status;
    return Simulator::instance().getResourceStatus(pResourceStatus);
}

// When a status is forced no link is created and phCLL is not written, so the caller has no handle
// to use or destroy.
T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                    UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) {
    if (T_PDU_ERROR status; forced("PDUCreateComLogicalLink", status)) return status;
    return Simulator::instance().createComLogicalLink(hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag);
}

// A forced status leaves the link in place, along with any repeating primitives running on it.
T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) {
    if (T_PDU_ERROR status; forced("PDUDestroyComLogicalLink", status)) return status;
    return Simulator::instance().destroyComLogicalLink(hMod, hCLL);
}

// Locking and unlocking share lockResource(); the last argument chooses, true here to lock what
// the mask names.
T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    if (T_PDU_ERROR status; forced("PDULockResource", status)) return status;
    return Simulator::instance().lockResource(hMod, hCLL, LockMask, true);
}

T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    if (T_PDU_ERROR status; forced("PDUUnlockResource", status)) return status;
    // False selects the release of the masked resources.
    return Simulator::instance().lockResource(hMod, hCLL, LockMask, false);
}

// A forced status returns before the function pointer is passed on, so the registration stays as
// it was.
T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) {
    if (T_PDU_ERROR status; forced("PDURegisterEventCallback", status)) return status;
    return Simulator::instance().registerEventCallback(hMod, hCLL, EventCallbackFunction);
}

T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) {
    // The parameter id goes along, so a scenario can fail the reading of one parameter while the
    // others still answer.
    if (T_PDU_ERROR status; forced("PDUGetComParam", status, ParamId)) return status;
    return Simulator::instance().getComParam(hMod, hCLL, ParamId, pParamItem);
}

T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) {
    // The id sits inside the caller's item, so a null item is asked about as PDU_ID_UNDEF instead
    // of being dereferenced. If nothing is forced, the null still goes on to setComParam().
    const UNUM32 id = pParamItem ? pParamItem->ComParamId : PDU_ID_UNDEF;
    if (T_PDU_ERROR status; forced("PDUSetComParam", status, id)) return status;
    return Simulator::instance().setComParam(hMod, hCLL, pParamItem);
}

// As with the other list getters, a forced status makes no table and leaves the output pointer
// alone.
T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) {
    if (T_PDU_ERROR status; forced("PDUGetUniqueRespIdTable", status)) return status;
    return Simulator::instance().getUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
}

// A forced status leaves the table held for the link unchanged, since the new one is not handed
// on.
T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) {
    if (T_PDU_ERROR status; forced("PDUSetUniqueRespIdTable", status)) return status;
    return Simulator::instance().setUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
}

T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL) {
    if (T_PDU_ERROR status; forced("PDUConnect", status)) return status;
    // Connecting and disconnecting share connect(); true brings the link up.
    return Simulator::instance().connect(hMod, hCLL, true);
}

T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) {
    // A forced status skips connect() with false, so the link stays connected and its repeating
    // primitives go on.
    if (T_PDU_ERROR status; forced("PDUDisconnect", status)) return status;
    return Simulator::instance().connect(hMod, hCLL, false);
}

T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize, UNUM8* pCoPData,
                                 PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag, UNUM32* phCoP) {
    // A forced status starts nothing: no primitive, no event, and phCoP stays unwritten.
    if (T_PDU_ERROR status; forced("PDUStartComPrimitive", status)) return status;
    return Simulator::instance().startComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag,
                                                   phCoP);
}

// A forced status leaves the primitive running, so a repeating one keeps posting its answers.
T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    if (T_PDU_ERROR status; forced("PDUCancelComPrimitive", status)) return status;
    return Simulator::instance().cancelComPrimitive(hMod, hCLL, hCoP);
}

// A forced status takes nothing from the queue, so a later call can still fetch the waiting item.
T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) {
    if (T_PDU_ERROR status; forced("PDUGetEventItem", status)) return status;
    return Simulator::instance().getEventItem(hMod, hCLL, pEventItem);
}

T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem) {
    // A forced status frees nothing: the item stays allocated and the caller still holds it.
    if (T_PDU_ERROR status; forced("PDUDestroyItem", status)) return status;
    return Simulator::instance().destroyItem(pItem);
}

T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                     PDU_DATA_ITEM** pOutputData) {
    // The command id lets a scenario force a status on one I/O control. It wins over the checks of
    // input and handles, which come later.
    if (T_PDU_ERROR status; forced("PDUIoCtl", status, IoCtlCommandId)) return status;
    return Simulator::instance().ioCtl(hMod, hCLL, IoCtlCommandId, pInputData, pOutputData);
}

T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) {
    if (T_PDU_ERROR status; forced("PDUGetVersion", status)) return status;
    return Simulator::instance().getVersion(hMod, pVersionData);
}

// The returned value tells whether the query worked; the state asked for comes through
// pStatusCode, which a forced status leaves unwritten.
T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                         UNUM32* pExtraInfo) {
    if (T_PDU_ERROR status; forced("PDUGetStatus", status)) return status;
    return Simulator::instance().getStatus(hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo);
}

T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP, UNUM32* pTimestamp,
                            UNUM32* pExtraErrorInfo) {
    // The forced status is the result of this query itself, not the last error of the link, and
    // the output pointers stay untouched.
    if (T_PDU_ERROR status; forced("PDUGetLastError", status)) return status;
    return Simulator::instance().getLastError(hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo);
}

// A forced status leaves pTimestamp unwritten.
T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) {
    if (T_PDU_ERROR status; forced("PDUGetTimestamp", status)) return status;
    return Simulator::instance().getTimestamp(hMod, pTimestamp);
}

}  // extern "C"
