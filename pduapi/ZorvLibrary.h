#pragma once
// The frame of the D-PDU API library: one instance per loaded library. Every function writes its
// entry group to the trace, hands the call to the back end of the mode (the target library in the
// forwarding modes, the local-server back end otherwise), writes its exit group and returns the
// back end's status unchanged. A forwarding mode without a usable target answers
// PDU_ERR_FCT_FAILED to PDUConstruct and PDU_ERR_PDUAPI_NOT_CONSTRUCTED to everything else; so does
// local-server mode without a back end.
//
// Callbacks may call back in, on the back end's threads: no function waits for those threads
// while it holds a lock. PDUDestruct from a callback ends the connection at once and is completed
// (the back end's threads joined and it freed) by a later PDUConstruct, PDUDestruct or the unload
// from another thread. The items the local back ends hand out are listed for the library's
// lifetime, so that one given out before PDUDestruct is freed whenever it comes back.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pduapi/CallTrace.h"
#include "pduapi/CallbackRegistry.h"
#include "pduapi/IssuedItems.h"
#include "pduapi/LocalServerBackend.h"
#include "pduapi/ObjectIds.h"
#include "pduapi/ServerWords.h"
#include "pduapi/Settings.h"
#include "pduapi/SpyClient.h"
#include "pduapi/TargetPduLibrary.h"
#include "pduapi/Trace.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class ZorvLibrary {
public:
    // Reads the ini beside libraryFile, opens the trace and prepares the mode's back end. `self`
    // is an address inside this library. `eventHandler` is what the target library is given in
    // place of a client's callback.
    ZorvLibrary(const std::string& libraryFile, const void* self, CALLBACKFNC eventHandler);
    ~ZorvLibrary();
    ZorvLibrary(const ZorvLibrary&) = delete;
    ZorvLibrary& operator=(const ZorvLibrary&) = delete;

    // Releases the back end and the target and closes the trace; the "unload dll" line only when
    // the library is freed, not at process exit. Runs once.
    void unload(bool processExit);

    const Settings& settings() const { return settings_; }
    Trace& trace() { return trace_; }
    ObjectIdTables& objectIds() { return objectIds_; }
    bool hasTarget() const { return target_ != nullptr; }

    // The target library's events, routed to the client's callbacks.
    void handleEvent(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag);

    T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag);
    T_PDU_ERROR PDUDestruct();
    T_PDU_ERROR PDUModuleConnect(UNUM32 hMod);
    T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod);
    T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList);
    T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId);
    T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData, PDU_RSC_ID_ITEM** pResourceIdList);
    T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                           PDU_RSC_CONFLICT_ITEM** pOutputConflictList);
    T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus);
    T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                        UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag);
    T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL);
    T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);
    T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);
    T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction);
    T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem);
    T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem);
    T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable);
    T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable);
    T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL);
    T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL);
    T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize, UNUM8* pCoPData,
                                     PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag, UNUM32* phCoP);
    T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP);
    T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem);
    T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem);
    T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                         PDU_DATA_ITEM** pOutputData);
    T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData);
    T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                             UNUM32* pExtraInfo);
    T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP, UNUM32* pTimestamp,
                                UNUM32* pExtraErrorInfo);
    T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp);

    // Starts the local server program "ZORV_EMB" of the library folder's parent in that folder,
    // its standard error to `words`; false when it cannot be started.
    bool launchClient(ServerWords& words);

private:
    // Starts the local server program and connects the back end to it (connectWithRetry),
    // starting the program once more when it has gone before a server was reached.
    T_PDU_ERROR connectLocalServer(LocalServerBackend& backend, CHAR8* OptionStr, void* pAPITag);
    // Writes one group of DPDU lines built by `build`, when the category is traced.
    template <class Build>
    void traced(Build build);
    // The call on the target, on the local back end, or the missing back end's status.
    template <class Forward, class Local>
    T_PDU_ERROR dispatch(Forward forward, Local local);

    Settings settings_;
    Trace trace_;
    ObjectIdTables objectIds_;
    CallTrace calls_{objectIds_};
    CallbackRegistry callbacks_;
    CALLBACKFNC eventHandler_;
    std::unique_ptr<CTargetPduLibrary> target_;
    // The mirror client of mirror mode, when one is current.
    std::shared_ptr<CSpyClient> mirror();
    std::mutex mirrorLock_;
    std::shared_ptr<CSpyClient> mirror_;
    // Stops and releases the back ends taken down from a callback, unless called from one.
    void releaseRetired();
    IssuedItems issued_;      // outlives every back end
    std::mutex backendLock_;  // held only to read or swap the pointers below
    std::shared_ptr<LocalServerBackend> backend_;
    std::vector<std::shared_ptr<LocalServerBackend>> retired_;
    bool unloaded_ = false;
};

}  // namespace zorvpdu
