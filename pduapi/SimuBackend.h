#pragma once
// The back end of local-server mode: every D-PDU API call becomes a command to the local server
// program over one CClientSocket (created on the first connection attempt, kept across
// reconnections) and its reply the call's result. A command that finds the connection gone gives
// 17 once, queues the lost-communication event for module 1, and every later call that needs the
// server gives 163 until PDUGetStatus connects again. Items handed to the client are listed in the
// library's IssuedItems, which outlives the back end; PDUDestroyItem frees only those.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pduapi/ClientSocket.h"
#include "pduapi/IssuedItems.h"
#include "pduapi/LocalServerBackend.h"
#include "pduapi/Trace.h"

namespace zorvpdu {

class CSimuBackend : public LocalServerBackend {
public:
    CSimuBackend(uint16_t port, Trace& trace, IssuedItems& issued);
    ~CSimuBackend() override;

    // One connection attempt.
    bool connect();

    void stop() override;
    bool onCallbackThread() const override;

    T_PDU_ERROR connectWithRetry(CHAR8* OptionStr, void* pAPITag, const ServerProgram& program) override;
    T_PDU_ERROR PDUDestruct() override;
    T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) override;
    T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) override;
    T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) override;
    T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) override;
    T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                                  PDU_RSC_ID_ITEM** pResourceIdList) override;
    T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                           PDU_RSC_CONFLICT_ITEM** pOutputConflictList) override;
    T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) override;
    T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                        UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) override;
    T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) override;
    T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) override;
    T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) override;
    T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) override;
    T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) override;
    T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) override;
    T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                        PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) override;
    T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                        PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) override;
    T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL) override;
    T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) override;
    T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize, UNUM8* pCoPData,
                                     PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag, UNUM32* phCoP) override;
    T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) override;
    T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) override;
    T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem) override;
    T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                         PDU_DATA_ITEM** pOutputData) override;
    T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) override;
    T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                             UNUM32* pExtraInfo) override;
    T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP, UNUM32* pTimestamp,
                                UNUM32* pExtraErrorInfo) override;
    T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) override;

private:
    // A general or link command with the connection check (163) and the lost-connection check.
    T_PDU_ERROR general(uint16_t code, const Bytes& payload, std::size_t maxReply, std::chrono::milliseconds timeout,
                        Bytes& data);
    T_PDU_ERROR onLink(uint32_t hCLL, uint16_t code, const Bytes& payload, std::size_t maxReply, Bytes& data,
                       std::optional<uint32_t> paramId = std::nullopt);
    void reportStatus(T_PDU_ERROR status);
    // One attempt of connectWithRetry, given up at `until`: connected to a server that answered.
    bool reach(std::chrono::steady_clock::time_point until);
    // The client when the backend regards the server as reachable.
    CClientSocket* live();
    template <class Item>
    Item* handOut(Item* item) {
        return issued_.handOut(item);
    }

    uint16_t port_;
    Trace& trace_;
    IssuedItems& issued_;
    void* apiTag_ = nullptr;
    std::timed_mutex backendLock_;
    std::unique_ptr<CClientSocket> client_;
    std::atomic<bool> connected_{false};
    bool stopped_ = false;
    CALLBACKFNC systemCallback_ = nullptr;
    CALLBACKFNC moduleCallback_ = nullptr;
};

}  // namespace zorvpdu
