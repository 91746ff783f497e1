/*
 * Turns PDU API calls into readable trace text, written to the TraceText that the caller passes
 * in. Entry methods write a "-->" line with the arguments and unpack the structures behind them.
 * Exit methods write a "<-- End of" line with the status, and read the results only after
 * PDU_STATUS_NOERROR. The code opens each row with line and adds to the same row with piece, so a
 * row built from pieces must end with a piece holding the newline. Exit methods that receive an
 * item through a double pointer record its address and type in handedOut_, under handedOutLock_,
 * and destroyItemIn later looks it up and removes it. Numeric ids are paired with names through
 * objects_ and the name-table functions.
 */
#include "pduapi/CallTrace.h"

#include <ctime>

#include "pduapi/Dumps.h"
#include "pduapi/Format.h"
#include "pduapi/NameTables.h"

namespace zorvpdu {

namespace {

std::string p(const void* pointer) { return pointerText(pointer); }

std::string timeOfDay() {
    const std::time_t now = std::time(nullptr);
    // Zero-initialised so that a failed conversion prints 00:00:00 instead of stray memory.
    // localtime_r fills this local buffer, so threads tracing at the same moment do not overwrite
    // each other's time.
    std::tm local{};
    ::localtime_r(&now, &local);
    return format("(time=%02d:%02d:%02d)", local.tm_hour, local.tm_min, local.tm_sec);
}

// Gives two lowercase digits for each byte with no separator, so the bytes 0x0A 0xFF become
// "0aff". A null pointer or a zero count gives an empty string, which lets callers print a label
// and pass optional buffers without checking them first.
std::string hexBytes(const UNUM8* bytes, UNUM32 count) {
    std::string text;
    if (!bytes) return text;
    for (UNUM32 i = 0; i < count; ++i) text += format("%02x", bytes[i]);
    return text;
}

// The flag length is carried inside PDU_FLAG_DATA, so flag fields of different widths print in
// full, in the order in which they are stored.
std::string flagBytes(const PDU_FLAG_DATA& flags) { return hexBytes(flags.pFlagData, flags.NumFlagBytes); }

// Prints the top three bytes from high to low and leaves out the lowest one: 0x02030400 gives
// "02.03.04". The result already ends in a newline, so callers must not add another.
std::string versionText(UNUM32 version) {
    return format("%02d.%02d.%02d\n", (version >> 24) & 0xFF, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
}

// The top byte counts years from 1970, followed by a byte for the month and one for the day. For
// example 0x2F0A1500 splits into 47, 10 and 21 and prints "2017/10/21". As in versionText, the
// newline is part of the result.
std::string dateText(UNUM32 date) {
    return format("%04d/%02d/%02d\n", ((date >> 24) & 0xFF) + 1970, (date >> 16) & 0xFF, (date >> 8) & 0xFF);
}

// A name field of 64 characters, read up to its terminator or its end.
std::string fixedText(const CHAR8 (&field)[64]) {
    // The bound is tested before the character is read, so a name that fills all 64 characters
    // without a terminator stops at 64 and nothing past the field is touched.
    std::size_t length = 0;
    while (length < sizeof field && field[length]) ++length;
    // The temporary string supplies the terminator that a full field lacks, because clientText is
    // given a plain C string here. It lives until the end of the full expression, which covers the
    // call.
    return clientText(std::string(field, length).c_str());
}

// Together with isLongParam this decides whether a ComParam is a single number that scalarValue
// can read. Types rejected by both are treated as field data with a length of their own, so a new
// scalar type must be added here or there and also in scalarValue.
bool isSmallParam(uint32_t type) {
    return type == PDU_PT_UNUM8 || type == PDU_PT_SNUM8 || type == PDU_PT_UNUM16 || type == PDU_PT_SNUM16;
}

bool isLongParam(uint32_t type) { return type == PDU_PT_UNUM32 || type == PDU_PT_SNUM32; }

// The value of an 8-, 16- or 32-bit ComParam, sign-extended for the signed types.
long scalarValue(uint32_t type, const void* data) {
    // The cast must match the width of the stored value, because a wider read would pick up bytes
    // beyond it. The default branch reads a signed 32-bit value, so callers check isSmallParam or
    // isLongParam first and never bring a field type here.
    switch (type) {
        case PDU_PT_UNUM8:
            return *static_cast<const UNUM8*>(data);
        case PDU_PT_SNUM8:
            return *static_cast<const SNUM8*>(data);
        case PDU_PT_UNUM16:
            return *static_cast<const UNUM16*>(data);
        case PDU_PT_SNUM16:
            return *static_cast<const SNUM16*>(data);
        case PDU_PT_UNUM32:
            return *static_cast<const UNUM32*>(data);
        default:
            return *static_cast<const SNUM32*>(data);
    }
}

}  // namespace

// Remembers the type of an item given to the client, keyed by its address, so that destroyItemIn
// can report it without reading the item. The item must not be null, since its ItemType is read
// here. If an address is recorded again, the newer type replaces the older one.
template <class Item>
void CallTrace::handedOut(const Item* item) const {
    std::lock_guard held(handedOutLock_);
    handedOut_[item] = item->ItemType;
}

// Exit line for calls that have only a status to show. Several other exit methods also fall back
// on it when the call failed or the client gave no place for the result.
void CallTrace::standardOut(TraceText& out, const char* function, T_PDU_ERROR status) const {
    out.line(format("<-- End of %s:0x%x(%s)\n", function, status, statusName(status)));
}

// Construct and destruct are the two entries stamped with the time of day, which marks the start
// and end of a session in the trace.
void CallTrace::constructIn(TraceText& out, const CHAR8* OptionStr, const void* pAPITag) const {
    out.line("--> PDUConstruct  OptionStr=" + clientText(OptionStr) + "  pAPITag=" + p(pAPITag) + "  " + timeOfDay() +
             "\n");
}

void CallTrace::destructIn(TraceText& out) const { out.line("--> PDUDestruct  " + timeOfDay() + "\n"); }

// Shared entry line for functions whose only argument is a module handle. The caller supplies the
// function name, which is printed as given.
void CallTrace::moduleIn(TraceText& out, const char* function, UNUM32 hMod) const {
    out.line(format("--> %s  hMod=0x%x\n", function, hMod));
}

// The counterpart of moduleIn for functions that take a module handle and a link handle and
// nothing else.
void CallTrace::linkIn(TraceText& out, const char* function, UNUM32 hMod, UNUM32 hCLL) const {
    out.line(format("--> %s  hMod=0x%x  hCLL=0x%x\n", function, hMod, hCLL));
}

void CallTrace::getModuleIdsIn(TraceText& out, PDU_MODULE_ITEM** list) const {
    out.line("--> PDUGetModuleIds  pModuleIdList=" + p(list) + "\n");
}

void CallTrace::getModuleIdsOut(TraceText& out, T_PDU_ERROR status, PDU_MODULE_ITEM** list) const {
    const std::string end = format("<-- End of PDUGetModuleIds:0x%x(%s)", status, statusName(status));
    // The comma expression ending in void() lets a void method write the line and leave in one
    // statement, whatever type line returns. The checks go from status to outer pointer to inner
    // pointer, because each one makes the next read valid; the later exit methods for double
    // pointers follow the same order.
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!list) return out.line(end + " pModuleIdList=NULL\n"), void();
    if (!*list) return out.line(end + " *pModuleIdList=NULL\n"), void();
    // Recorded only after the null checks, since handedOut reads the item. An item left out here
    // would still be traced, but its later destroy entry would show no type.
    handedOut(*list);
    const PDU_MODULE_ITEM& item = **list;
    out.line(end + " *pModuleIdList=" + p(*list) + format("  NumEntries=%d\n", item.NumEntries));
    // The array pointer is part of the loop condition, so a missing array ends the loop before the
    // first read even when NumEntries is not zero. The other list loops use the same guard.
    for (UNUM32 i = 0; item.pModuleData && i < item.NumEntries; ++i) {
        const PDU_MODULE_DATA& module = item.pModuleData[i];
        out.line(format("     TypeId=0x%x hMod=0x%x Name=", module.ModuleTypeId, module.hMod) +
                 clientText(module.pVendorModuleName) + " (" + clientText(module.pVendorAdditionalInfo) +
                 format(") Status=0x%x(%s)\n", module.ModuleStatus, stateName(module.ModuleStatus)));
    }
}

void CallTrace::getObjectIdIn(TraceText& out, T_PDU_OBJT type, const CHAR8* name, const UNUM32* id) const {
    out.line(format("--> PDUGetObjectId  pduObjectType=0x%x(%s)  pShortname=", type, objectTypeName(type)) +
             clientText(name) + "  pPduObjectId=" + p(id) + "\n");
}

// The client's name is passed in again so that the exit line can pair it with the id, giving for
// example "  name=0x12". The id is read only after success and when the client supplied a place
// for it; otherwise just the status is shown.
void CallTrace::getObjectIdOut(TraceText& out, T_PDU_ERROR status, const CHAR8* name, const UNUM32* id) const {
    const std::string end = format("<-- End of PDUGetObjectId:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR || !id) return out.line(end + "\n"), void();
    // The call can succeed and still yield PDU_ID_UNDEF, so that value is written as a word and
    // cannot be mistaken for a usable id.
    if (*id == PDU_ID_UNDEF) return out.line(end + "  " + clientText(name) + "=PDU_ID_UNDEF\n"), void();
    out.line(end + "  " + clientText(name) + format("=0x%x\n", *id));
}

// Used for both resource lookup and link creation, so pins look the same in the two traces. The
// number after "Pin" is the position in the array, counted from 0, while DLCPinNumber is the value
// the client stored; "Pin0  DLCPinNumber=6" is the first entry and names pin 6.
void CallTrace::pins(TraceText& out, const PDU_RSC_DATA& data) const {
    for (UNUM32 i = 0; data.pDLCPinData && i < data.NumPinData; ++i) {
        const PDU_PIN_DATA& pin = data.pDLCPinData[i];
        out.line(format("   Pin%d  DLCPinNumber=%d   DLCPinTypeId=%d (", i, pin.DLCPinNumber, pin.DLCPinTypeId) +
                 objects_.nameOf(PDU_OBJT_PINTYPE, pin.DLCPinTypeId) + ")\n");
    }
}

void CallTrace::getResourceIdsIn(TraceText& out, UNUM32 hMod, const PDU_RSC_DATA* data, PDU_RSC_ID_ITEM** list) const {
    out.line(format("--> PDUGetResourceIds  hMod=0x%x  pResourceIdData=", hMod) + p(data) +
             "  pResourceIdList=" + p(list) + "\n");
    // Without resource data there is no bus, protocol or pin list to describe, so the trace ends
    // with the pointer line.
    if (!data) return;
    out.line(format("     BusTypeId=0x%x (", data->BusTypeId) + objects_.nameOf(PDU_OBJT_BUSTYPE, data->BusTypeId) +
             format(")   ProtocolId=0x%x (", data->ProtocolId) + objects_.nameOf(PDU_OBJT_PROTOCOL, data->ProtocolId) +
             ")\n");
    pins(out, *data);
}

void CallTrace::getResourceIdsOut(TraceText& out, T_PDU_ERROR status, PDU_RSC_ID_ITEM** list) const {
    const std::string end = format("<-- End of PDUGetResourceIds:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!list) return out.line(end + "  pResourceIdList=NULL\n"), void();
    if (!*list) return out.line(end + "  *pResourceIdList=NULL\n"), void();
    handedOut(*list);
    out.line(end + "  *pResourceIdList=" + p(*list) + "\n");
    const PDU_RSC_ID_ITEM& item = **list;
    for (UNUM32 i = 0; item.pResourceIdDataItem && i < item.NumModules; ++i) {
        const PDU_RSC_ID_ITEM_DATA& module = item.pResourceIdDataItem[i];
        out.line(format("     hMod=0x%x NumIds=%d\n", module.hMod, module.NumIds));
        // One row holds the ids of one module, added piece by piece in hex and decimal, so 16 and
        // 17 give "0x10 (16)  0x11 (17)  ". The newline after the loop is written even when there
        // are no ids, which keeps the next module on its own row.
        out.line("     resourceIDs=");
        for (UNUM32 r = 0; module.pResourceIdArray && r < module.NumIds; ++r)
            out.piece(format("0x%x (%d)  ", module.pResourceIdArray[r], module.pResourceIdArray[r]));
        out.piece("\n");
    }
}

void CallTrace::getConflictingResourcesIn(TraceText& out, UNUM32 resourceId, const PDU_MODULE_ITEM* modules,
                                          PDU_RSC_CONFLICT_ITEM** conflicts) const {
    out.line(format("--> PDUGetConflictingResources  resourceId=0x%x (%d)  pInputModuleList=", resourceId, resourceId) +
             p(modules) + "  pOutputConflictList=" + p(conflicts) + "\n");
    // The input list is optional for the trace: a null pointer still gets its entry line, but no
    // entries follow.
    if (!modules) return;
    out.line(format("     pInputModuleList : NumEntries=%d\n", modules->NumEntries));
    for (UNUM32 i = 0; modules->pModuleData && i < modules->NumEntries; ++i)
        out.line(
            format("     TypeId=0x%x hMod=0x%x\n", modules->pModuleData[i].ModuleTypeId, modules->pModuleData[i].hMod));
}

void CallTrace::getConflictingResourcesOut(TraceText& out, T_PDU_ERROR status,
                                           PDU_RSC_CONFLICT_ITEM** conflicts) const {
    const std::string end = format("<-- End of PDUGetConflictingResources:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!conflicts) return out.line(end + "  pOutputConflictList=NULL\n"), void();
    if (!*conflicts) return out.line(end + "  *pOutputConflictList=NULL\n"), void();
    // The conflict list is a new item returned through the double pointer, unlike the client's
    // module list on entry, so only this one is recorded for a later destroy.
    handedOut(*conflicts);
    const PDU_RSC_CONFLICT_ITEM& item = **conflicts;
    out.line(end + "  *pOutputConflictList=" + p(*conflicts) + format("  NumEntries=%d\n", item.NumEntries));
    for (UNUM32 i = 0; item.pRscConflictData && i < item.NumEntries; ++i)
        out.line(format("     hMod=0x%x ResourceId=0x%x (%d)\n", item.pRscConflictData[i].hMod,
                        item.pRscConflictData[i].ResourceId, item.pRscConflictData[i].ResourceId));
}

// Shows only the module and resource of each entry. ResourceStatus is left out because it is the
// result, which getResourceStatusOut prints from the same kind of structure after the call.
void CallTrace::getResourceStatusIn(TraceText& out, const PDU_RSC_STATUS_ITEM* status) const {
    out.line("--> PDUGetResourceStatus  pResourceStatus=" + p(status) + "\n");
    if (!status) return;
    out.line(format("     NumEntries=%d\n", status->NumEntries));
    for (UNUM32 i = 0; status->pResourceStatusData && i < status->NumEntries; ++i)
        out.line(format("     hMod=0x%x ResourceId=0x%x (%d)\n", status->pResourceStatusData[i].hMod,
                        status->pResourceStatusData[i].ResourceId, status->pResourceStatusData[i].ResourceId));
}

// The item arrives through a single pointer, so the client holds the structure itself and nothing
// is recorded in handedOut_. The entries are read only after success, when the status fields are
// the call's answer.
void CallTrace::getResourceStatusOut(TraceText& out, T_PDU_ERROR result, const PDU_RSC_STATUS_ITEM* status) const {
    standardOut(out, "PDUGetResourceStatus", result);
    if (result != PDU_STATUS_NOERROR || !status) return;
    out.line(format("     NumEntries=%d\n", status->NumEntries));
    for (UNUM32 i = 0; status->pResourceStatusData && i < status->NumEntries; ++i) {
        const PDU_RSC_STATUS_DATA& entry = status->pResourceStatusData[i];
        out.line(format("     hMod=0x%x ResourceId=0x%x (%d)\n", entry.hMod, entry.ResourceId, entry.ResourceId));
        // The raw status value comes first and its decoded words follow on the same row, so bits
        // without a word of their own can still be read from the hex.
        out.line(format("      ResourceStatus=0x%x ", entry.ResourceStatus));
        out.piece(resourceStatusWords(entry.ResourceStatus));
        out.piece("\n");
    }
}

void CallTrace::createComLogicalLinkIn(TraceText& out, UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                                       const void* tag, const UNUM32* phCLL, const PDU_FLAG_DATA* flags) const {
    out.line(format("--> PDUCreateComLogicalLink  hMod=0x%x  pRscData=", hMod) + p(data) +
             format("  resourceId=0x%x (%d)  pCllTag=", resourceId, resourceId) + p(tag) + "  phCLL= " + p(phCLL) +
             "  pCllCreateFlag=" + p(flags) + "\n");
    // The resource can be described in two ways. If data is given, its bus, protocol and pins are
    // shown and resourceId is not looked up; if data is null, resourceId alone names the resource.
    // The raw resourceId appears on the entry line in both cases.
    if (data) {
        out.line(format("     Unknown resource scheme  -   BusTypeId=0x%x (", data->BusTypeId) +
                 objects_.nameOf(PDU_OBJT_BUSTYPE, data->BusTypeId) +
                 format(")   ProtocolId=0x%x (", data->ProtocolId) +
                 objects_.nameOf(PDU_OBJT_PROTOCOL, data->ProtocolId) + ")\n");
        pins(out, *data);
    } else {
        out.line(format("     Specific resource scheme   resourceId=0x%x (", resourceId) +
                 objects_.nameOf(PDU_OBJT_RESOURCE, resourceId) + ")\n");
    }
    // The creation flags are optional. When present they are printed as raw bytes and then as
    // names, both on the row opened by the label.
    if (flags) {
        out.line("     pCllCreateFlag=");
        out.piece(flagBytes(*flags));
        out.piece(createFlagNames(*flags));
        out.piece("\n");
    }
}

// The new link handle is read only if the call succeeded and the client supplied phCLL. Otherwise
// the plain status line is used, so an output variable that was not filled in is never shown as a
// handle.
void CallTrace::createComLogicalLinkOut(TraceText& out, T_PDU_ERROR status, const UNUM32* phCLL) const {
    if (status != PDU_STATUS_NOERROR || !phCLL) return standardOut(out, "PDUCreateComLogicalLink", status);
    out.line(format("<-- End of PDUCreateComLogicalLink:0x%x(%s) *phCLL=0x%x\n", status, statusName(status), *phCLL));
}

// Shared by functions that take a lock mask, with the function name supplied by the caller. The
// mask is printed as a number and then as names on a second row.
void CallTrace::lockIn(TraceText& out, const char* function, UNUM32 hMod, UNUM32 hCLL, UNUM32 mask) const {
    out.line(format("--> %s  hMod=0x%x  hCLL=0x%x  LockMask=0x%x\n", function, hMod, hCLL, mask));
    out.line("      LockMask=");
    out.piece(lockMaskNames(mask));
    out.piece("\n");
}

void CallTrace::registerEventCallbackIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC callback) const {
    // The callback is a function pointer, which does not convert to const void* by itself, so it
    // needs the explicit cast before p can print it. Only the address is shown and the callback is
    // not called.
    out.line(format("--> PDURegisterEventCallback  hMod=0x%x  hCLL=0x%x  EventCallbackFunction=", hMod, hCLL) +
             p(reinterpret_cast<const void*>(callback)) + "\n");
}

// Prints the value of one ComParam. The data pointer must not be null, and getComParamOut,
// setComParamIn and uniqueRespIdBody each check that before calling. The fieldLabel is used only
// for field types and is ignored for scalars.
void CallTrace::paramValue(TraceText& out, const char* indent, const char* fieldLabel, uint32_t dataType,
                           const void* data) const {
    if (isSmallParam(dataType)) {
        const long value = scalarValue(dataType, data);
        // Signed values are widened before the cast, so an SNUM8 of -1 prints as "0xffffffff (-1)"
        // and not as 0xff, while a UNUM8 of 255 prints as "0xff (255)".
        out.line(format("%svalue=0x%x (%ld)\n", indent, static_cast<unsigned>(value), value));
    } else if (isLongParam(dataType)) {
        const long value = scalarValue(dataType, data);
        out.line(format("%svalue=0x%x (%ld)\n", indent, static_cast<unsigned>(value), value));
    } else {
        // The length shown is the number of elements in use, taken from the structure that matches
        // the type: ParamActLen for byte and long fields, ParamActEntries for struct fields. A
        // type that matches none of the three keeps 0 and is still handed to dumpField, which
        // receives the type as well.
        UNUM32 length = 0;
        if (dataType == PDU_PT_BYTEFIELD) length = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data)->ParamActLen;
        if (dataType == PDU_PT_LONGFIELD) length = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data)->ParamActLen;
        if (dataType == PDU_PT_STRUCTFIELD)
            length = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data)->ParamActEntries;
        dumpField(out, format("%s%slength=%d  value=", indent, fieldLabel, length), dataType, data);
    }
}

void CallTrace::getComParamIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_PARAM_ITEM** item) const {
    out.line(format("--> PDUGetComParam  hMod=0x%x  hCLL=0x%x  ParamID=0x%x (", hMod, hCLL, id) +
             objects_.nameOf(PDU_OBJT_COMPARAM, id) + ")  pParamItem=" + p(item) + "\n");
}

void CallTrace::getComParamOut(TraceText& out, T_PDU_ERROR status, PDU_PARAM_ITEM** item) const {
    const std::string end = format("<-- End of PDUGetComParam:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!item) return out.line(end + " pParamItem=NULL\n"), void();
    if (!*item) return out.line(end + " *pParamItem=NULL\n"), void();
    handedOut(*item);
    const PDU_PARAM_ITEM& param = **item;
    out.line(end + " *pParamItem=" + p(*item) + "\n");
    out.line(format("    ItemType=0x%x (%s) ComParamId=0x%x ComParamDataType=0x%x(%s) ComParamClass=0x%x(%s)\n",
                    param.ItemType, itemTypeName(param.ItemType), param.ComParamId, param.ComParamDataType,
                    paramTypeName(param.ComParamDataType), param.ComParamClass, paramClassName(param.ComParamClass)));
    // An item can come back without data. Its header line is still useful, so only the value is
    // skipped.
    if (!param.pComParamData) return;
    const std::string data = p(param.pComParamData);
    // Scalars are written here instead of through paramValue because the row also has to carry the
    // data pointer, and paramValue drops the label for scalars. Field types can use it, with the
    // pointer passed as part of the label.
    if (isSmallParam(param.ComParamDataType) || isLongParam(param.ComParamDataType)) {
        const long value = scalarValue(param.ComParamDataType, param.pComParamData);
        out.line("     pComParamData=" + data + format("  value=0x%x (%ld)\n", static_cast<unsigned>(value), value));
    } else {
        // The joined label is a temporary string, and its characters stay valid until paramValue
        // returns. Keeping the result of c_str() in a variable beyond this statement would leave a
        // dangling pointer.
        paramValue(out, "    ", ("pComParamData=" + data + "  ").c_str(), param.ComParamDataType, param.pComParamData);
    }
}

void CallTrace::setComParamIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item) const {
    out.line(format("--> PDUSetComParam  hMod=0x%x  hCLL=0x%x  pParamItem=", hMod, hCLL) + p(item) + "\n");
    if (!item) return;
    out.line(format("    ComParamId=0x%x (", item->ComParamId) + objects_.nameOf(PDU_OBJT_COMPARAM, item->ComParamId) +
             format(")  ComParamDataType=0x%x  pComParamData=", item->ComParamDataType) + p(item->pComParamData) +
             "\n");
    // From here on the data is read according to ComParamDataType, so a null pointer has to leave
    // first.
    if (!item->pComParamData) return;
    if (isSmallParam(item->ComParamDataType) || isLongParam(item->ComParamDataType)) {
        paramValue(out, "     ", "", item->ComParamDataType, item->pComParamData);
    } else if (item->ComParamDataType == PDU_PT_BYTEFIELD || item->ComParamDataType == PDU_PT_LONGFIELD ||
               item->ComParamDataType == PDU_PT_STRUCTFIELD) {
        paramValue(out, "    ", "", item->ComParamDataType, item->pComParamData);
    }
}

// Common to the get and set traces, so both show a table in the same layout. It walks two levels,
// the response entries and then the ComParams of each entry, and either level may have a null
// array, which prints as no rows.
void CallTrace::uniqueRespIdBody(TraceText& out, const PDU_UNIQUE_RESP_ID_TABLE_ITEM& table) const {
    for (UNUM32 e = 0; table.pUniqueData && e < table.NumEntries; ++e) {
        const PDU_ECU_UNIQUE_RESP_DATA& entry = table.pUniqueData[e];
        out.line(format("    EcuUniqueRespData %d UniqueRespIdentifier=0x%x NumParamItems=%d\n", e,
                        entry.UniqueRespIdentifier, entry.NumParamItems));
        for (UNUM32 i = 0; entry.pParams && i < entry.NumParamItems; ++i) {
            const PDU_PARAM_ITEM& param = entry.pParams[i];
            out.line(format("      ParamItem%02d=   ItemType=%s ComParamId=0x%x(", i, itemTypeName(param.ItemType),
                            param.ComParamId) +
                     objects_.nameOf(PDU_OBJT_COMPARAM, param.ComParamId) +
                     format(") ComParamDataType=%s ComParamClass=%s\n", paramTypeName(param.ComParamDataType),
                            paramClassName(param.ComParamClass)));
            // Parameters without data keep their descriptive row but get no value row, because
            // paramValue reads through the pointer.
            if (param.pComParamData)
                paramValue(out, "                     ", "", param.ComParamDataType, param.pComParamData);
        }
    }
}

void CallTrace::getUniqueRespIdTableIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL,
                                       PDU_UNIQUE_RESP_ID_TABLE_ITEM** table) const {
    out.line(format("--> PDUGetUniqueRespIdTable  hMod=0x%x  hCLL=0x%x  pUniqueRespIdTable=", hMod, hCLL) + p(table) +
             "\n");
}

void CallTrace::getUniqueRespIdTableOut(TraceText& out, T_PDU_ERROR status,
                                        PDU_UNIQUE_RESP_ID_TABLE_ITEM** table) const {
    const std::string end = format("<-- End of PDUGetUniqueRespIdTable:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!table) return out.line(end + "   pUniqueRespIdTable=NULL\n"), void();
    if (!*table) return out.line(end + "   *pUniqueRespIdTable=NULL\n"), void();
    // The table is recorded before its contents are printed, and the matching set call records
    // nothing because there the table comes from the client.
    handedOut(*table);
    out.line(end + "   *pUniqueRespIdTable=" + p(*table) + "\n");
    out.line(format("    ItemType=0x%x(%s)   NumEntries=%d\n", (*table)->ItemType, itemTypeName((*table)->ItemType),
                    (*table)->NumEntries));
    uniqueRespIdBody(out, **table);
}

void CallTrace::setUniqueRespIdTableIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL,
                                       const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) const {
    out.line(format("--> PDUSetUniqueRespIdTable  hMod=0x%x  hCLL=0x%x  pUniqueRespIdTable=", hMod, hCLL) + p(table) +
             "\n");
    // A null table is traced as a pointer on the entry line and nothing more, since both the
    // header row and uniqueRespIdBody read through it.
    if (!table) return;
    out.line(format("     ItemType=0x%x(%s)  NumEntries=%d\n", table->ItemType, itemTypeName(table->ItemType),
                    table->NumEntries));
    uniqueRespIdBody(out, *table);
}

void CallTrace::startComPrimitiveIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size,
                                    const UNUM8* data, const PDU_COP_CTRL_DATA* control, const void* tag,
                                    const UNUM32* phCoP) const {
    out.line(
        format("--> PDUStartComPrimitive  hMod=0x%x  hCLL=0x%x  CoPType=0x%x (%s)  CoPDataSize=0x%x (%d)  pCoPData=",
               hMod, hCLL, type, copTypeName(type), size, size) +
        p(data) + "  pCopCtrlData=" + p(control) + "  pCoPTag=" + p(tag) + "  phCoP=" + p(phCoP) + "\n");
    // Either condition means there are no bytes to show, so a null pointer with a size of 8 also
    // reports DataSize=0 here. The size the client passed can still be read as CoPDataSize on the
    // entry line.
    if (size == 0 || !data) {
        out.line("      DataSize=0\n");
    } else {
        // The "==>" mark labels data being sent, and getEventItemOut uses "<==" for received data,
        // so the two directions can be told apart in a long trace.
        out.line(format("==>   DataSize=%d   Data=", size));
        out.piece(hexBytes(data, size));
        out.piece("\n");
    }
    // The control data is optional. Everything below reads through it, so a primitive started
    // without it ends here.
    if (!control) return;
    out.line(format("      pCopCtrlData Time=%d NumSendCycles=%d NumReceiveCycles=%d TempParamUpdate=%d(%s)\n",
                    control->Time, control->NumSendCycles, control->NumReceiveCycles, control->TempParamUpdate,
                    control->TempParamUpdate ? "Use Temp ComParam" : "No Use Temp ComParam"));
    // The transmit flags follow the usual pattern of raw bytes and then names, joined on one row.
    out.line("      TxFlag=");
    out.piece(flagBytes(control->TxFlag));
    out.piece(txFlagNames(control->TxFlag));
    out.piece("\n");
    out.line(format("      NumPossibleExpectedResponses=%d\n", control->NumPossibleExpectedResponses));
    for (UNUM32 i = 0; control->pExpectedResponseArray && i < control->NumPossibleExpectedResponses; ++i) {
        // Each expected response is one row of type and acceptance id, followed by rows for its
        // mask, its pattern and its response ids. ResponseType 0 is shown as positive and any
        // other value as negative.
        const PDU_EXP_RESP_DATA& expected = control->pExpectedResponseArray[i];
        out.line(format("    ExpRespData %d ResponseType=%d(%s) AcceptanceId=0x%x\n", i, expected.ResponseType,
                        expected.ResponseType == 0 ? "Positive Resp" : "Negative Resp", expected.AcceptanceId));
        out.line("      Mask=");
        // Mask and pattern share the single count NumMaskPatternBytes, so both arrays must hold at
        // least that many bytes. The two rows line up digit for digit: the second pair in one
        // belongs to the second pair in the other.
        out.piece(hexBytes(expected.pMaskData, expected.NumMaskPatternBytes));
        out.piece("\n");
        out.line("      Pattern=");
        out.piece(hexBytes(expected.pPatternData, expected.NumMaskPatternBytes));
        out.piece("\n");
        out.line("      NumUniqueRespIds=");
        for (UNUM32 u = 0; expected.pUniqueRespIds && u < expected.NumUniqueRespIds; ++u)
            out.piece(format("%08x ", expected.pUniqueRespIds[u]));
        out.piece("\n");
    }
}

// The handle of the started primitive is shown only when the call succeeded and phCoP was given,
// as in createComLogicalLinkOut.
void CallTrace::startComPrimitiveOut(TraceText& out, T_PDU_ERROR status, const UNUM32* phCoP) const {
    if (status != PDU_STATUS_NOERROR || !phCoP) return standardOut(out, "PDUStartComPrimitive", status);
    out.line(format("<-- End of PDUStartComPrimitive:0x%x(%s) *phCoP=0x%x\n", status, statusName(status), *phCoP));
}

void CallTrace::cancelComPrimitiveIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) const {
    out.line(format("--> PDUCancelComPrimitive  hMod=0x%x  hCLL=0x%x  hCoP=0x%x\n", hMod, hCLL, hCoP));
}

void CallTrace::getEventItemIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** item) const {
    out.line(format("--> PDUGetEventItem  hMod=0x%x  hCLL=0x%x  pEventItem=", hMod, hCLL) + p(item) + "\n");
}

void CallTrace::getEventItemOut(TraceText& out, T_PDU_ERROR status, PDU_EVENT_ITEM** item) const {
    const std::string end = format("<-- End of PDUGetEventItem:0x%x(%s)", status, statusName(status));
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!item) return out.line(end + " pEventItem=NULL\n"), void();
    if (!*item) return out.line(end + " *pEventItem=NULL\n"), void();
    // Each event item returned to the client is recorded, so an entry stays in the map until a
    // destroy call for that address is traced.
    handedOut(*item);
    const PDU_EVENT_ITEM& event = **item;
    out.line(end + " *pEventItem=" + p(*item) + "\n");
    out.line(format("    ItemType=0x%x(%s)   hCop=0x%x  pCoPTag=", event.ItemType, itemTypeName(event.ItemType),
                    event.hCop) +
             p(event.pCoPTag) + format("  Timestamp=%d\n", event.Timestamp));
    if (!event.pData) return;
    // The item type decides what pData points to, so every cast must stay under its matching case.
    // A type without a case here prints only the header row, and its data is left unread.
    switch (event.ItemType) {
        case PDU_IT_STATUS: {
            const UNUM32 state = *static_cast<const UNUM32*>(event.pData);
            out.line(format("    Status:0x%x(%s)\n", state, stateName(state)));
            break;
        }
        case PDU_IT_INFO: {
            const auto& info = *static_cast<const PDU_INFO_DATA*>(event.pData);
            out.line(format("    Info: InfoCode=0x%x(%s)  ExtraInfoData=0x%x\n", info.InfoCode,
                            infoCodeName(info.InfoCode), info.ExtraInfoData));
            break;
        }
        case PDU_IT_ERROR: {
            const auto& error = *static_cast<const PDU_ERROR_DATA*>(event.pData);
            // The extra error id is looked up under ExtraErrorKey and not under an object type, as
            // getLastErrorOut does for the same kind of number.
            out.line(format("    Error: ErrorCodeId=0x%x(%s)  ExtraErrorInfoId=0x%x (", error.ErrorCodeId,
                            errorEventName(error.ErrorCodeId), error.ExtraErrorInfoId) +
                     objects_.nameOf(ExtraErrorKey, error.ExtraErrorInfoId) + ")\n");
            break;
        }
        case PDU_IT_RESULT: {
            const auto& result = *static_cast<const PDU_RESULT_DATA*>(event.pData);
            out.line(format("    Result: UniqueRespIdentifier=0x%x  AcceptanceId=0x%x\n", result.UniqueRespIdentifier,
                            result.AcceptanceId));
            // Received bytes are printed by hexBytes, so a result without data still gives a
            // complete row with an empty value after "Data=".
            out.line(format("<==     DataSize=%d Data=", result.NumDataBytes));
            out.piece(hexBytes(result.pDataBytes, result.NumDataBytes));
            out.piece("\n");
            out.line("      RxFlag=");
            out.piece(flagBytes(result.RxFlag));
            out.piece(rxFlagNames(result.RxFlag));
            out.piece("\n");
            break;
        }
        default:
            break;
    }
}

// Prints the item's address and, if known, its type. The type comes from the map and the item
// itself is never read, so a stale or foreign pointer is harmless to the trace and simply yields
// no type row. A second destroy of the same address also finds nothing, because the first one
// removed the entry.
void CallTrace::destroyItemIn(TraceText& out, const PDU_ITEM* item) const {
    if (!item) return out.line("--> PDUDestroyItem  pItem=NULL\n"), void();
    out.line("--> PDUDestroyItem  pItem=" + p(item) + "\n");
    // A unique_lock is used because it can be released early below, while the early return for an
    // unknown item still releases it automatically.
    std::unique_lock held(handedOutLock_);
    const auto known = handedOut_.find(item);
    if (known == handedOut_.end()) return;
    // The type is copied before the erase, because erasing the entry invalidates the iterator it
    // is read through.
    const UNUM32 type = known->second;
    handedOut_.erase(known);
    // The map is no longer needed, so the lock is dropped before the text is formatted and
    // written. Other threads can then record or remove items without waiting for the output.
    held.unlock();
    out.line(format("    pItem->ItemType=0x%x(%s)\n", type, itemTypeName(type)));
}

void CallTrace::ioCtlIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 id, const PDU_DATA_ITEM* input,
                        PDU_DATA_ITEM** output) const {
    out.line(format("--> PDUIoCtl  hMod=0x%x  hCLL=0x%x  IoCtlCommandId=0x%x (", hMod, hCLL, id) +
             objects_.nameOf(PDU_OBJT_IO_CTRL, id) + ")  pInputData=" + p(input) + "  pOutputData=" + p(output) + "\n");
    if (!input) return;
    out.line(format("     ItemType=0x%x (%s)\n", input->ItemType, itemTypeName(input->ItemType)));
    if (!input->pData) return;
    // ItemType tells which structure pData points to, so a new case must pair its type with the
    // right cast. Types without a case are traced only by the ItemType row above.
    switch (input->ItemType) {
        case PDU_IT_IO_UNUM32: {
            const UNUM32 value = *static_cast<const UNUM32*>(input->pData);
            out.line(format("     value=0x%x (%d)\n", value, value));
            break;
        }
        case PDU_IT_IO_PROG_VOLTAGE: {
            const auto& voltage = *static_cast<const PDU_IO_PROG_VOLTAGE_DATA*>(input->pData);
            out.line(format("     PinOnDLC=%d ProgVoltage_mv=%d\n", voltage.PinOnDLC, voltage.ProgVoltage_mv));
            break;
        }
        case PDU_IT_IO_BYTEARRAY: {
            const auto& bytes = *static_cast<const PDU_IO_BYTEARRAY_DATA*>(input->pData);
            out.line(format("     BYTEARRAY DataSize=0x%x (%d)  data=", bytes.DataSize, bytes.DataSize));
            // Bytes are printed in upper case here and in the filter rows, while hexBytes uses
            // lower case. The byte 0xab therefore appears as "AB" in this row and as "ab" in
            // primitive data, which matters when searching a trace.
            for (UNUM32 i = 0; bytes.pData && i < bytes.DataSize; ++i) out.piece(format("%02X", bytes.pData[i]));
            out.piece("\n");
            break;
        }
        case PDU_IT_IO_FILTER: {
            const auto& list = *static_cast<const PDU_IO_FILTER_LIST*>(input->pData);
            out.line(format("     NumFilterEntries=%d\n", list.NumFilterEntries));
            for (UNUM32 i = 0; list.pFilterData && i < list.NumFilterEntries; ++i) {
                const PDU_IO_FILTER_DATA& filter = list.pFilterData[i];
                out.line(format("     Filter %d FilterType:0x%x(%s) FilterNumber:0x%x(%d) FilterCompareSize:%d\n", i,
                                filter.FilterType, filterTypeName(filter.FilterType), filter.FilterNumber,
                                filter.FilterNumber, filter.FilterCompareSize));
                // At most 12 bytes of mask and pattern are printed, whatever size the client
                // gives. A FilterCompareSize of 4 prints 4 bytes; a size of 20 prints 12, although
                // the row above still shows 20.
                const UNUM32 compared = filter.FilterCompareSize < 12 ? filter.FilterCompareSize : 12;
                out.line("          Mask=");
                for (UNUM32 b = 0; b < compared; ++b) out.piece(format("%02X", filter.FilterMaskMessage[b]));
                out.piece("\n");
                out.line("          Pattern=");
                for (UNUM32 b = 0; b < compared; ++b) out.piece(format("%02X", filter.FilterPatternMessage[b]));
                out.piece("\n");
            }
            break;
        }
        case PDU_IT_IO_EVENT_QUEUE_PROPERTY: {
            const auto& queue = *static_cast<const PDU_IO_EVENT_QUEUE_PROPERTY_DATA*>(input->pData);
            out.line(format("     QueueSize=%d  QueueMode=0x%x (%s)\n", queue.QueueSize, queue.QueueMode,
                            queueModeName(queue.QueueMode)));
            break;
        }
        case PDU_IT_IO_VEHICLE_ID_REQUEST: {
            const auto& request = *static_cast<const PDU_IO_VEHICLE_ID_REQUEST*>(input->pData);
            std::string value;
            // Copies at most 20 characters and stops sooner at a terminator, so the client's text
            // does not have to be terminated when it is 20 characters long. The pointer is tested
            // first, and a null one is printed as the word NULL further down.
            for (std::size_t i = 0; request.PreselectionValue && i < 20 && request.PreselectionValue[i]; ++i)
                value += request.PreselectionValue[i];
            out.line(format("     PreselectionMode=%d (%s)  PreselectionValue=", request.PreselectionMode,
                            preselectionModeName(request.PreselectionMode)) +
                     (request.PreselectionValue ? clientText(value.c_str()) : "NULL") +
                     format("  CombinationMode=%d (%s)  VehicleDiscoveryTime=%d  NumDestinationAddresses=%d\n",
                            request.CombinationMode, combinationModeName(request.CombinationMode),
                            request.VehicleDiscoveryTime, request.NumDestinationAddresses));
            for (UNUM32 i = 0; request.pDestinationAddresses && i < request.NumDestinationAddresses; ++i) {
                const PDU_IP_ADDR_INFO& address = request.pDestinationAddresses[i];
                const UNUM8* a = address.pAddress;
                // An entry without address bytes is skipped and the loop goes on with the next.
                // The rows carry no index, so the gap cannot be seen except by comparing with
                // NumDestinationAddresses.
                if (!a) continue;
                if (address.IpVersion == 4) {
                    // The four bytes are printed in stored order with colons between them, so 192,
                    // 168, 0 and 1 give "IP4=192:168:0:1". The address must hold at least four
                    // bytes.
                    out.line(format("     IP4=%d:%d:%d:%d\n", a[0], a[1], a[2], a[3]));
                } else if (address.IpVersion == 6) {
                    std::string text = "     IP6=";
                    // Takes the 16 bytes two at a time into eight groups, and only the first
                    // group, at b = 0, has no colon in front. Leading zeros are kept, so bytes 20
                    // 01 0d b8 begin the text as "2001:0db8". An IpVersion other than 4 or 6
                    // prints no row.
                    for (int b = 0; b < 16; b += 2) text += format(b ? ":%02x%02x" : "%02x%02x", a[b], a[b + 1]);
                    out.line(text + "\n");
                }
            }
            break;
        }
        case PDU_IT_IO_ETH_SWITCH_STATE: {
            const auto& state = *static_cast<const PDU_IO_ETH_SWITCH_STATE*>(input->pData);
            out.line(format("     EthernetActPinNumber=%d  EthernetSenseState=%d\n", state.EthernetActPinNumber,
                            state.EthernetSenseState));
            break;
        }
        case PDU_IT_IO_ENTITY_ADDRESS: {
            const auto& address = *static_cast<const PDU_IO_ENTITY_ADDRESS_DATA*>(input->pData);
            out.line(format("     LogicalAddress=0x%x  DoIPCtrlTimeout=%d\n", address.LogicalAddress,
                            address.DoIPCtrlTimeout));
            break;
        }
        default:
            break;
    }
}

void CallTrace::ioCtlOut(TraceText& out, T_PDU_ERROR status, UNUM32 id, PDU_DATA_ITEM** output) const {
    // The command id and name are repeated on the exit line, so the outcome can be read without
    // searching back for the entry.
    const std::string end =
        format("<-- End of PDUIoCtl:0x%x(%s)  IoCtlCommandId=0x%x (", status, statusName(status), id) +
        objects_.nameOf(PDU_OBJT_IO_CTRL, id) + ")";
    if (status != PDU_STATUS_NOERROR) return out.line(end + "\n"), void();
    if (!output) return out.line(end + "  pOutputData=NULL\n"), void();
    if (!*output) return out.line(end + "  *pOutputData=NULL\n"), void();
    // Output data is recorded like the other returned items, whether or not its type is one of
    // those unpacked below.
    handedOut(*output);
    const PDU_DATA_ITEM& item = **output;
    out.line(end + "  *pOutputData=" + p(*output) + "\n");
    out.line(format("     ItemType=0x%x (%s)\n", item.ItemType, itemTypeName(item.ItemType)));
    if (!item.pData) return;
    // Only a plain number and an entity status are unpacked. Other output types are shown by
    // address and ItemType alone.
    if (item.ItemType == PDU_IT_IO_UNUM32) {
        const UNUM32 value = *static_cast<const UNUM32*>(item.pData);
        out.line(format("     value=0x%x (%d)\n", value, value));
    } else if (item.ItemType == PDU_IT_IO_ENTITY_STATUS) {
        const auto& entity = *static_cast<const PDU_IO_ENTITY_STATUS_DATA*>(item.pData);
        out.line(format("     EntityType=%d (%s)  TcpClientsMax=%d  TcpClients=%d  MaxDataSize=%d\n", entity.EntityType,
                        entityTypeName(entity.EntityType), entity.TcpClientsMax, entity.TcpClients,
                        entity.MaxDataSize));
    }
}

void CallTrace::getVersionIn(TraceText& out, UNUM32 hMod, const PDU_VERSION_DATA* version) const {
    out.line(format("--> PDUGetVersion  hMod=0x%x  pVersionData=", hMod) + p(version) + "\n");
}

void CallTrace::getVersionOut(TraceText& out, T_PDU_ERROR status, const PDU_VERSION_DATA* version) const {
    // The status line is written before the version pointer is checked, so a missing structure
    // shows up as a separate row after a successful status.
    standardOut(out, "PDUGetVersion", status);
    if (status != PDU_STATUS_NOERROR) return;
    if (!version) return out.line("    pVersionData=NULL\n"), void();
    const PDU_VERSION_DATA& v = *version;
    // versionText and dateText bring their own newline, while fixedText does not, which is why
    // only the name rows add one. Mixing these up would give blank rows or join two fields on one
    // row.
    out.line("MVCI_Part1StandardVersion:" + versionText(v.MVCI_Part1StandardVersion));
    out.line("MVCI_Part2StandardVersion:" + versionText(v.MVCI_Part2StandardVersion));
    out.line(format("HwSerialNumber:0x%x(%d)\n", v.HwSerialNumber, v.HwSerialNumber));
    out.line("HwName:" + fixedText(v.HwName) + "\n");
    out.line("HwVersion:" + versionText(v.HwVersion));
    out.line("HwDate:" + dateText(v.HwDate));
    out.line(format("HwInterface:0x%x(%d)\n", v.HwInterface, v.HwInterface));
    out.line("FwName:" + fixedText(v.FwName) + "\n");
    out.line("FwVersion:" + versionText(v.FwVersion));
    out.line("FwDate:" + dateText(v.FwDate));
    out.line("VendorName:" + fixedText(v.VendorName) + "\n");
    out.line("PDUApiSwName:" + fixedText(v.PDUApiSwName) + "\n");
    out.line("PDUApiSwVersion:" + versionText(v.PDUApiSwVersion));
    out.line("PDUApiSwDate:" + dateText(v.PDUApiSwDate));
}

void CallTrace::getStatusIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, const T_PDU_STATUS* code,
                            const UNUM32* timestamp, const UNUM32* extra) const {
    out.line(format("--> PDUGetStatus  hMod=0x%x  hCLL=0x%x  hCoP=0x%x  pStatusCode=", hMod, hCLL, hCoP) + p(code) +
             "  pTimestamp=" + p(timestamp) + "  pExtraInfo=" + p(extra) + "\n");
}

void CallTrace::getStatusOut(TraceText& out, T_PDU_ERROR status, const T_PDU_STATUS* code, const UNUM32* timestamp,
                             const UNUM32* extra) const {
    if (status != PDU_STATUS_NOERROR) return standardOut(out, "PDUGetStatus", status);
    const std::string end = format("<-- End of PDUGetStatus:0x%x(%s)  ", status, statusName(status));
    // All three values are read only if all three pointers are present. If even one is null, none
    // is read and the pointers themselves are printed, which shows which one was missing.
    if (code && timestamp && extra) {
        out.line(end + format("*pStatusCode:0x%x(%s) *pTimestamp=%d  *pExtraInfo=0x%x (%d)\n", *code, stateName(*code),
                              *timestamp, *extra, *extra));
    } else {
        out.line(end + "pStatusCode:" + p(code) + "  pTimestamp=" + p(timestamp) + "  pExtraInfo=" + p(extra) +
                 " (ERROR NULL PARAMETER)\n");
    }
}

void CallTrace::getLastErrorIn(TraceText& out, UNUM32 hMod, UNUM32 hCLL, const T_PDU_ERR_EVT* code, const UNUM32* phCoP,
                               const UNUM32* timestamp, const UNUM32* extra) const {
    out.line(format("--> PDUGetLastError  hMod=0x%x  hCLL=0x%x  pErrorCode=", hMod, hCLL) + p(code) +
             "  phCoP=" + p(phCoP) + "  pTimestamp=" + p(timestamp) + "  pExtraErrorInfo=" + p(extra) + "\n");
}

void CallTrace::getLastErrorOut(TraceText& out, T_PDU_ERROR status, const T_PDU_ERR_EVT* code, const UNUM32* phCoP,
                                const UNUM32* timestamp, const UNUM32* extra) const {
    if (status != PDU_STATUS_NOERROR) return standardOut(out, "PDUGetLastError", status);
    const std::string end = format("<-- End of PDUGetLastError:0x%x(%s)  ", status, statusName(status));
    // The same all-or-nothing rule as in getStatusOut, here for four pointers. When they are all
    // present, the error code gets its event name and the extra value is looked up under
    // ExtraErrorKey.
    if (code && phCoP && timestamp && extra) {
        out.line(end +
                 format("*pErrorCode:0x%x(%s) *phCoP=0x%x  *pTimestamp=%d  *pExtraInfo=0x%x (", *code,
                        errorEventName(*code), *phCoP, *timestamp, *extra) +
                 objects_.nameOf(ExtraErrorKey, *extra) + ")\n");
    } else {
        out.line(end + "pErrorCode:" + p(code) + "  phCoP=" + p(phCoP) + "  pTimestamp=" + p(timestamp) +
                 "  pExtraInfo=" + p(extra) + "  (ERROR NULL PARAMETER)\n");
    }
}

void CallTrace::getTimestampIn(TraceText& out, UNUM32 hMod, const UNUM32* timestamp) const {
    out.line(format("--> PDUGetTimestamp  hMod=0x%x  pTimestamp=", hMod) + p(timestamp) + "\n");
}

void CallTrace::getTimestampOut(TraceText& out, T_PDU_ERROR status, const UNUM32* timestamp) const {
    if (status != PDU_STATUS_NOERROR) return standardOut(out, "PDUGetTimestamp", status);
    // A success with no place for the result is written as pTimestamp=NULL, with no asterisk, so
    // it cannot be confused with a timestamp of 0, which appears as "*pTimestamp=0".
    if (!timestamp) {
        out.line(format("<-- End of PDUGetTimestamp:0x%x(%s)   pTimestamp=NULL\n", status, statusName(status)));
    } else {
        out.line(
            format("<-- End of PDUGetTimestamp:0x%x(%s)   *pTimestamp=%d\n", status, statusName(status), *timestamp));
    }
}

}  // namespace zorvpdu
