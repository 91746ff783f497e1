#pragma once
// The back end of local-server mode: one operation per exported function, called with the
// client's arguments unchanged; its status is the call's status. PDUConstruct becomes
// connectWithRetry. The client's callbacks run on threads of the back end; stop ends them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class IssuedItems;
class Trace;

// The local server program that PDUConstruct started, as the connection attempts see it.
struct ServerProgram {
    // The wait after a failed attempt; it ends early when the program ends.
    std::function<void(std::chrono::milliseconds)> pause;
    // True when no program of the library's is on its way: the one started has ended, or none
    // could be started.
    std::function<bool()> gone;
    // Starts the program once more; false when it is not or cannot be started.
    std::function<bool()> startAgain;
};

class LocalServerBackend {
public:
    virtual ~LocalServerBackend() = default;

    // Ends the connection for good and joins the back end's threads, except the calling one,
    // which a later stop from another thread joins. The back end may be destroyed after a stop on
    // a thread that is not its own.
    virtual void stop() = 0;
    // True on a thread that runs the client's callbacks (of this back end or another one).
    virtual bool onCallbackThread() const = 0;

    // Up to ten connection attempts, begun one second apart, all within ten seconds; an attempt
    // succeeds once the server answers a request on the new connection (a server that is ending
    // may take the connection and end it unanswered), and its wait for the connection and the
    // answer counts into its second. When an attempt failed and the program is gone, it is started
    // once more; when it is gone again, or could not be started, the attempts end at once.
    virtual T_PDU_ERROR connectWithRetry(CHAR8* OptionStr, void* pAPITag, const ServerProgram& program) = 0;
    virtual T_PDU_ERROR PDUDestruct() = 0;
    virtual T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) = 0;
    virtual T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) = 0;
    virtual T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) = 0;
    virtual T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) = 0;
    virtual T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                                          PDU_RSC_ID_ITEM** pResourceIdList) = 0;
    virtual T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                                   PDU_RSC_CONFLICT_ITEM** pOutputConflictList) = 0;
    virtual T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) = 0;
    virtual T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                                UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) = 0;
    virtual T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) = 0;
    virtual T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) = 0;
    virtual T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) = 0;
    virtual T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) = 0;
    virtual T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) = 0;
    virtual T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) = 0;
    virtual T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) = 0;
    virtual T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) = 0;
    virtual T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL) = 0;
    virtual T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) = 0;
    virtual T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize,
                                             UNUM8* pCoPData, PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag,
                                             UNUM32* phCoP) = 0;
    virtual T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) = 0;
    virtual T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) = 0;
    virtual T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem) = 0;
    virtual T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                                 PDU_DATA_ITEM** pOutputData) = 0;
    virtual T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) = 0;
    virtual T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode,
                                     UNUM32* pTimestamp, UNUM32* pExtraInfo) = 0;
    virtual T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP,
                                        UNUM32* pTimestamp, UNUM32* pExtraErrorInfo) = 0;
    virtual T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) = 0;
};

// The back end for the port, or none when it cannot be made. The items it hands out are listed in
// `issued`, which must outlive it.
std::unique_ptr<LocalServerBackend> makeLocalServerBackend(uint16_t port, Trace& trace, IssuedItems& issued);

}  // namespace zorvpdu
