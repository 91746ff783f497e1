// The 29 exported functions of libzorvEmbPDU.so and its load and unload. Loading reads the ini
// beside the library; unloading releases the back end and the target and writes the "unload dll"
// line, except at process exit, where the trace is closed without it.
#include <dlfcn.h>
#include <semaphore.h>

#include <filesystem>
#include <string>

#include "pduapi/ZorvLibrary.h"
#include "platform/dynlib/DynamicLibrary.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dsoHandle);
// Present only in a build with the leak sanitizer, which is told that the exit mark stays on
// purpose (it must outlive an unload of this library).
extern "C" void __lsan_ignore_object(const void* object) __attribute__((weak));

namespace {

zorvpdu::ZorvLibrary* library = nullptr;
// Posted by an exit handler that lives in the C library, so that it outlives an unload of ours;
// when it is posted, the destructor runs because the process exits.
sem_t* exitMark = nullptr;

// The library for one exported call: the call's trace lines, collected while the expression runs,
// are written with one system call when the temporary ends, before the call returns.
struct Call {
    zorvpdu::TraceCall scope;
    zorvpdu::ZorvLibrary* operator->() const { return library; }
};
Call call() { return {}; }

void handleEvent(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag) {
    if (library) call()->handleEvent(eventType, hMod, hCLL, pCllTag, pAPITag);
}

// The library's file with its folder made absolute and canonical once, at load: a client that
// loaded it by a relative name may change its current folder later.
std::string ownFile() {
    const void* self = reinterpret_cast<const void*>(&handleEvent);
    Dl_info info{};
    if (!::dladdr(self, &info) || !info.dli_fname) return {};
    const std::filesystem::path folder = vorm::platform::moduleFolder(self);
    if (folder.empty()) return {};
    return (folder / std::filesystem::path(info.dli_fname).filename()).string();
}

__attribute__((constructor)) void loadLibrary() {
    exitMark = new sem_t;
    if (__lsan_ignore_object) __lsan_ignore_object(exitMark);
    if (::sem_init(exitMark, 0, 0) == 0) {
        // No owning module (null): the handler stays registered across an unload of this library.
        const auto post = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&::sem_post));
        ::__cxa_atexit(post, exitMark, nullptr);
    } else {
        delete exitMark;
        exitMark = nullptr;
    }
    library = new zorvpdu::ZorvLibrary(ownFile(), reinterpret_cast<const void*>(&handleEvent), &handleEvent);
}

__attribute__((destructor)) void unloadLibrary() {
    if (!library) return;
    const bool processExit = exitMark && ::sem_trywait(exitMark) == 0;
    library->unload(processExit);
    if (processExit) return;  // other threads may still call in; the process ends anyway
    delete library;
    library = nullptr;
}

}  // namespace

extern "C" {

T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag) { return call()->PDUConstruct(OptionStr, pAPITag); }
T_PDU_ERROR PDUDestruct(void) { return call()->PDUDestruct(); }
T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) { return call()->PDUModuleConnect(hMod); }
T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) { return call()->PDUModuleDisconnect(hMod); }
T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) { return call()->PDUGetModuleIds(pModuleIdList); }
T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) {
    return call()->PDUGetObjectId(pduObjectType, pShortname, pPduObjectId);
}
T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData, PDU_RSC_ID_ITEM** pResourceIdList) {
    return call()->PDUGetResourceIds(hMod, pResourceIdData, pResourceIdList);
}
T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                       PDU_RSC_CONFLICT_ITEM** pOutputConflictList) {
    return call()->PDUGetConflictingResources(resourceId, pInputModuleList, pOutputConflictList);
}
T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) {
    return call()->PDUGetResourceStatus(pResourceStatus);
}
T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                    UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) {
    return call()->PDUCreateComLogicalLink(hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag);
}
T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) { return call()->PDUDestroyComLogicalLink(hMod, hCLL); }
T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    return call()->PDULockResource(hMod, hCLL, LockMask);
}
T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    return call()->PDUUnlockResource(hMod, hCLL, LockMask);
}
T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) {
    return call()->PDURegisterEventCallback(hMod, hCLL, EventCallbackFunction);
}
T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) {
    return call()->PDUGetComParam(hMod, hCLL, ParamId, pParamItem);
}
T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) {
    return call()->PDUSetComParam(hMod, hCLL, pParamItem);
}
T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) {
    return call()->PDUGetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
}
T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) {
    return call()->PDUSetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
}
T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL) { return call()->PDUConnect(hMod, hCLL); }
T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) { return call()->PDUDisconnect(hMod, hCLL); }
T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize, UNUM8* pCoPData,
                                 PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag, UNUM32* phCoP) {
    return call()->PDUStartComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag, phCoP);
}
T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    return call()->PDUCancelComPrimitive(hMod, hCLL, hCoP);
}
T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) {
    return call()->PDUGetEventItem(hMod, hCLL, pEventItem);
}
T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem) { return call()->PDUDestroyItem(pItem); }
T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                     PDU_DATA_ITEM** pOutputData) {
    return call()->PDUIoCtl(hMod, hCLL, IoCtlCommandId, pInputData, pOutputData);
}
T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) {
    return call()->PDUGetVersion(hMod, pVersionData);
}
T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                         UNUM32* pExtraInfo) {
    return call()->PDUGetStatus(hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo);
}
T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP, UNUM32* pTimestamp,
                            UNUM32* pExtraErrorInfo) {
    return call()->PDUGetLastError(hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo);
}
T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) { return call()->PDUGetTimestamp(hMod, pTimestamp); }

}  // extern "C"
