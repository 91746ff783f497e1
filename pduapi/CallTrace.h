/*
 * Declares the methods that build trace text for the exported calls, each appending to a TraceText
 * the caller passes in. An entry method runs with the call's arguments and an exit method with its
 * status and the client's output pointers; calls without an exit method of their own are left to
 * standardOut. The methods are const and keep nothing of a call between entry and exit, so each
 * gets again whatever it needs. The state that can change is the record of handed-out items with
 * its mutex, both mutable.
 */
#pragma once
// The trace texts of the 29 exported functions: for each, the entry group (its arguments and
// inputs) and the exit group (status, name and, on success, the outputs). Pointers are written at
// full width, client texts through clientText; names of object identifiers come from the
// object-ID tables.
//
// The item type of an item given to PDUDestroyItem comes from the trace's own record of the items
// it saw handed out, never from the item: a pointer outside that record (never handed out, or
// already taken back) is written as a pointer only.
#include <mutex>
#include <unordered_map>

#include "pduapi/ObjectIds.h"
#include "pduapi/Trace.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class CallTrace {
public:
    // Keeps a reference, not a copy: the tables must outlive this object. A temporary would also
    // bind here and leave the reference dangling.
    explicit CallTrace(const ObjectIdTables& objects) : objects_(objects) {}

    void constructIn(TraceText& out, const CHAR8* OptionStr, const void* pAPITag) const;
    void destructIn(TraceText& out) const;
    // One method serves several exported functions with the same arguments, so the caller gives
    // the function name that goes into the text.
    void moduleIn(TraceText& out, const char* function, UNUM32 hMod) const;  // ModuleConnect, ModuleDisconnect
    void linkIn(TraceText& out, const char* function, UNUM32 hMod, UNUM32 hCLL) const;  // Destroy, Connect, ...
    void getModuleIdsIn(TraceText& out, PDU_MODULE_ITEM** pModuleIdList) const;
    // The argument is the address of the client's own list pointer. It can be null or hold an old
    // value when the call failed, so the status decides whether there is a list to follow.
    void getModuleIdsOut(TraceText& out, T_PDU_ERROR status, PDU_MODULE_ITEM** pModuleIdList) const;
    void getObjectIdIn(TraceText& out, T_PDU_OBJT type, const CHAR8* pShortname, const UNUM32* pPduObjectId) const;
    // The short name is passed a second time because nothing of the entry group is stored.
    void getObjectIdOut(TraceText& out, T_PDU_ERROR status, const CHAR8* pShortname, const UNUM32* pPduObjectId) const;
    void getResourceIdsIn(TraceText& out, UNUM32 hMod, const PDU_RSC_DATA* data, PDU_RSC_ID_ITEM** list) const;
    void getResourceIdsOut(TraceText& out, T_PDU_ERROR status, PDU_RSC_ID_ITEM** list) const;
    void getConflictingResourcesIn(TraceText& out, UNUM32 resourceId, const PDU_MODULE_ITEM* modules,
                                   PDU_RSC_CONFLICT_ITEM** conflicts) const;
    void getConflictingResourcesOut(TraceText& out, T_PDU_ERROR status, PDU_RSC_CONFLICT_ITEM** conflicts) const;
    void getResourceStatusIn(TraceText& out, const PDU_RSC_STATUS_ITEM* status) const;
    void getResourceStatusOut(TraceText& out, T_PDU_ERROR result, const PDU_RSC_STATUS_ITEM* status) const;
    void createComLogicalLinkIn(TraceText& out, UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                                const void* tag, const UNUM32* phCLL, const PDU_FLAG_DATA* flags) const;
    // The handle is passed by pointer because its value exists only once the call has succeeded;
    // on entry the same pointer is just an address.
    void createComLogicalLinkOut(TraceText& out, T_PDU_ERROR status, const UNUM32* phCLL) const;
    void lockIn(TraceText& out, const char* function, UNUM32 hMod, UNUM32 hCLL, UNUM32 mask) const;
    void registerEventCallbackIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC callback) const;
    void getComParamIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_PARAM_ITEM** item) const;
    void getComParamOut(TraceText& out, T_PDU_ERROR status, PDU_PARAM_ITEM** item) const;
    void setComParamIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item) const;
    void getUniqueRespIdTableIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** table) const;
    void getUniqueRespIdTableOut(TraceText& out, T_PDU_ERROR status, PDU_UNIQUE_RESP_ID_TABLE_ITEM** table) const;
    void setUniqueRespIdTableIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL,
                                const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) const;
    void startComPrimitiveIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                             const PDU_COP_CTRL_DATA* control, const void* tag, const UNUM32* phCoP) const;
    void startComPrimitiveOut(TraceText& out, T_PDU_ERROR status, const UNUM32* phCoP) const;
    void cancelComPrimitiveIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) const;
    void getEventItemIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** item) const;
    void getEventItemOut(TraceText& out, T_PDU_ERROR status, PDU_EVENT_ITEM** item) const;
    void destroyItemIn(TraceText& out, const PDU_ITEM* item) const;
    void ioCtlIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 id, const PDU_DATA_ITEM* input,
                 PDU_DATA_ITEM** output) const;
    // Takes the command id again, as the output item alone does not tell which command produced it
    // and the entry group leaves no state behind.
    void ioCtlOut(TraceText& out, T_PDU_ERROR status, UNUM32 id, PDU_DATA_ITEM** output) const;
    void getVersionIn(TraceText& out, UNUM32 hMod, const PDU_VERSION_DATA* version) const;
    void getVersionOut(TraceText& out, T_PDU_ERROR status, const PDU_VERSION_DATA* version) const;
    // The client's output variables come as pointers to const, so tracing a call cannot change
    // what the client gets back.
    void getStatusIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, const T_PDU_STATUS* code,
                     const UNUM32* timestamp, const UNUM32* extra) const;
    void getStatusOut(TraceText& out, T_PDU_ERROR status, const T_PDU_STATUS* code, const UNUM32* timestamp,
                      const UNUM32* extra) const;
    void getLastErrorIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, const T_PDU_ERR_EVT* code, const UNUM32* phCoP,
                        const UNUM32* timestamp, const UNUM32* extra) const;
    void getLastErrorOut(TraceText& out, T_PDU_ERROR status, const T_PDU_ERR_EVT* code, const UNUM32* phCoP,
                         const UNUM32* timestamp, const UNUM32* extra) const;
    void getTimestampIn(TraceText& out, UNUM32 hMod, const UNUM32* timestamp) const;
    void getTimestampOut(TraceText& out, T_PDU_ERROR status, const UNUM32* timestamp) const;

    // "<-- End of <function>:0x%x(%s)\n".
    void standardOut(TraceText& out, const char* function, T_PDU_ERROR status) const;

private:
    // The data pointer carries no type of its own: dataType has to describe what it really points
    // to, or the value is read with the wrong size and layout.
    void paramValue(TraceText& out, const char* indent, const char* fieldLabel, uint32_t dataType,
                    const void* data) const;
    void uniqueRespIdBody(TraceText& out, const PDU_UNIQUE_RESP_ID_TABLE_ITEM& table) const;
    void pins(TraceText& out, const PDU_RSC_DATA& data) const;
    // Defined outside this header, so it can be instantiated only where its definition is visible.
    // A template, since the item structures are distinct types.
    template <class Item>
    void handedOut(const Item* item) const;

    // Not owned. As a reference member it also rules out assigning one CallTrace to another.
    const ObjectIdTables& objects_;
    // Mutable so that const methods can lock it; calls traced on several threads share this one
    // object.
    mutable std::mutex handedOutLock_;
    // Keyed by address alone. An allocator may give a freed address to a new item, so an entry
    // that outlived its item would report the old type for the new one.
    mutable std::unordered_map<const void*, UNUM32> handedOut_;  // item -> its item type
};

}  // namespace zorvpdu
