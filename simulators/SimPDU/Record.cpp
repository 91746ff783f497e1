/*
 * Renders D-PDU API structures as text, working from the outside in. Each recordOf overload takes
 * a pointer to a top-level structure, answers NULL for a null one, and joins the field values with
 * the text of the nested arrays and records. The helpers in the unnamed namespace do the leaf
 * work, and paramData and ioData choose the layout behind a void pointer from the type code stored
 * next to it. Nothing is kept between calls and the structures are only read, so the overloads can
 * be called in any order. Counts and type codes come from the caller's structure, so they must
 * match the memory they describe.
 */
#include "simulators/SimPDU/Record.h"

#include <span>

#include "platform/text/Hex.h"

namespace simpdu {

namespace {

// The parameter is unsigned, so a negative argument would come out as a huge value: -1 would print
// as 18446744073709551615. Signed fields therefore go to std::to_string directly.
std::string number(unsigned long long value) { return std::to_string(value); }

// The null test comes first because a client may pass a count with no buffer; the span is then not
// built at all. With a valid pointer, exactly count bytes are read.
std::string bytes(const UNUM8* data, UNUM32 count) {
    return data ? vorm::text::hexText(std::span<const UNUM8>(data, count)) : "NULL";
}

// The quotes tell a real text from a missing one: a string holding the word NULL appears in
// quotes, a null pointer without them. The value must end in a zero byte, since std::string looks
// for it.
std::string text(const char* value) { return value ? "\"" + std::string(value) + "\"" : "NULL"; }

// A null pointer and an empty array stay distinguishable: the first gives NULL whatever the count,
// the second gives []. Two elements 1 and 2 give [1 2].
std::string numbers(const UNUM32* data, UNUM32 count) {
    if (!data) return "NULL";
    std::string out = "[";
    for (UNUM32 i = 0; i < count; ++i) out += (i ? " " : "") + number(data[i]);
    return out + "]";
}

// The same list form as numbers(), but each element is rendered by the callable passed in, which
// can be a lambda or a plain function such as paramRecord. The elements are not touched when data
// is null, so a nonzero count with a null pointer is harmless here.
template <class T, class Render>
std::string records(const T* data, UNUM32 count, Render render) {
    if (!data) return "NULL";
    std::string out = "[";
    // The separator goes before each element but the first, so no blank is left before the closing
    // bracket.
    for (UNUM32 i = 0; i < count; ++i) out += (i ? " " : "") + render(data[i]);
    return out + "]";
}

// Takes a reference because PDU_COP_CTRL_DATA holds its flags by value; the recordOf overload for
// a flag pointer does the null test and then comes here, so both places print the same form.
std::string flagRecord(const PDU_FLAG_DATA& flags) {
    return "{NumFlagBytes=" + number(flags.NumFlagBytes) + " FlagData=" + bytes(flags.pFlagData, flags.NumFlagBytes) +
           "}";
}

// ComParamDataType alone decides how the void pointer is read. A new data type needs its own case
// with the matching cast; until then its value prints as a question mark and the memory is left
// unread.
std::string paramData(const PDU_PARAM_ITEM& item) {
    const void* data = item.pComParamData;
    if (!data) return "NULL";
    switch (item.ComParamDataType) {
        case PDU_PT_UNUM8:
            return number(*static_cast<const UNUM8*>(data));
        case PDU_PT_SNUM8:
            // std::to_string keeps the sign, so -5 prints as -5; number() would convert it to
            // unsigned first. The same holds for the 16-bit and 32-bit signed cases below.
            return std::to_string(*static_cast<const SNUM8*>(data));
        case PDU_PT_UNUM16:
            return number(*static_cast<const UNUM16*>(data));
        case PDU_PT_SNUM16:
            return std::to_string(*static_cast<const SNUM16*>(data));
        case PDU_PT_UNUM32:
            return number(*static_cast<const UNUM32*>(data));
        case PDU_PT_SNUM32:
            return std::to_string(*static_cast<const SNUM32*>(data));
        // ParamActLen is the number of elements read. ParamMaxLen is the capacity the client
        // states, and it is printed without steering any access.
        case PDU_PT_BYTEFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data);
            return "{ParamMaxLen=" + number(field.ParamMaxLen) + " ParamActLen=" + number(field.ParamActLen) +
                   " DataArray=" + bytes(field.pDataArray, field.ParamActLen) + "}";
        }
        case PDU_PT_LONGFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data);
            return "{ParamMaxLen=" + number(field.ParamMaxLen) + " ParamActLen=" + number(field.ParamActLen) +
                   " DataArray=" + numbers(field.pDataArray, field.ParamActLen) + "}";
        }
        // A second level of choice: ComParamStructType tells which element type pStructArray
        // points to. For a type other than the two handled here the elements are not read, because
        // the step from one to the next is unknown, and the array shows as NULL while the counts
        // still print.
        case PDU_PT_STRUCTFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data);
            std::string entries = "NULL";
            if (field.ComParamStructType == PDU_CPST_SESSION_TIMING) {
                entries = records(static_cast<const PDU_PARAM_STRUCT_SESS_TIMING*>(field.pStructArray),
                                  field.ParamActEntries, [](const PDU_PARAM_STRUCT_SESS_TIMING& e) {
                                      return "{session=" + number(e.session) + " P2Max_high=" + number(e.P2Max_high) +
                                             " P2Max_low=" + number(e.P2Max_low) +
                                             " P2Star_high=" + number(e.P2Star_high) +
                                             " P2Star_low=" + number(e.P2Star_low) + "}";
                                  });
            } else if (field.ComParamStructType == PDU_CPST_ACCESS_TIMING) {
                entries = records(static_cast<const PDU_PARAM_STRUCT_ACCESS_TIMING*>(field.pStructArray),
                                  field.ParamActEntries, [](const PDU_PARAM_STRUCT_ACCESS_TIMING& e) {
                                      return "{P2Min=" + number(e.P2Min) + " P2Max=" + number(e.P2Max) +
                                             " P3Min=" + number(e.P3Min) + " P3Max=" + number(e.P3Max) +
                                             " P4Min=" + number(e.P4Min) + " TimingSet=" + number(e.TimingSet) + "}";
                                  });
            }
            return "{ComParamStructType=" + number(field.ComParamStructType) +
                   " ParamMaxEntries=" + number(field.ParamMaxEntries) +
                   " ParamActEntries=" + number(field.ParamActEntries) + " StructArray=" + entries + "}";
        }
        default:
            return "?";
    }
}

// Shared by the overload for a single ComParam and by the unique response table, which passes it
// to records() as the renderer, so a ComParam looks the same in both places.
std::string paramRecord(const PDU_PARAM_ITEM& item) {
    return "{ItemType=" + number(item.ItemType) + " ComParamId=" + number(item.ComParamId) +
           " ComParamDataType=" + number(item.ComParamDataType) + " ComParamClass=" + number(item.ComParamClass) +
           " ComParamData=" + paramData(item) + "}";
}

// Bytes of an address of that IP version: none for a version other than 4 and 6.
UNUM32 addressSize(UNUM32 ipVersion) { return ipVersion == 4 ? 4 : ipVersion == 6 ? 16 : 0; }

// Counterpart of paramData for I/O control input: here ItemType selects the cast. The item type is
// printed by the caller, so an unknown one can still be identified in the output even though its
// data shows as a question mark.
std::string ioData(const PDU_DATA_ITEM& item) {
    const void* data = item.pData;
    if (!data) return "NULL";
    switch (item.ItemType) {
        case PDU_IT_IO_UNUM32:
            return number(*static_cast<const UNUM32*>(data));
        case PDU_IT_IO_PROG_VOLTAGE: {
            const auto& v = *static_cast<const PDU_IO_PROG_VOLTAGE_DATA*>(data);
            return "{ProgVoltage_mv=" + number(v.ProgVoltage_mv) + " PinOnDLC=" + number(v.PinOnDLC) + "}";
        }
        // DataSize is both printed and used as the number of bytes to read from pData.
        case PDU_IT_IO_BYTEARRAY: {
            const auto& a = *static_cast<const PDU_IO_BYTEARRAY_DATA*>(data);
            return "{DataSize=" + number(a.DataSize) + " Data=" + bytes(a.pData, a.DataSize) + "}";
        }
        case PDU_IT_IO_FILTER: {
            const auto& list = *static_cast<const PDU_IO_FILTER_LIST*>(data);
            return "{NumFilterEntries=" + number(list.NumFilterEntries) + " FilterData=" +
                   records(list.pFilterData, list.NumFilterEntries,
                           [](const PDU_IO_FILTER_DATA& f) {
                               // Limits the bytes read from mask and pattern to 12, whatever size
                               // the client gives. The size itself is printed unchanged: with
                               // FilterCompareSize 20 the text says 20 but shows 12 bytes of each.
                               const UNUM32 size = f.FilterCompareSize < 12 ? f.FilterCompareSize : 12;
                               return "{FilterType=" + number(f.FilterType) +
                                      " FilterNumber=" + number(f.FilterNumber) +
                                      " FilterCompareSize=" + number(f.FilterCompareSize) +
                                      " FilterMaskMessage=" + bytes(f.FilterMaskMessage, size) +
                                      " FilterPatternMessage=" + bytes(f.FilterPatternMessage, size) + "}";
                           }) +
                   "}";
        }
        case PDU_IT_IO_EVENT_QUEUE_PROPERTY: {
            const auto& q = *static_cast<const PDU_IO_EVENT_QUEUE_PROPERTY_DATA*>(data);
            return "{QueueSize=" + number(q.QueueSize) + " QueueMode=" + number(q.QueueMode) + "}";
        }
        case PDU_IT_IO_VEHICLE_ID_REQUEST: {
            const auto& r = *static_cast<const PDU_IO_VEHICLE_ID_REQUEST*>(data);
            // PreselectionValue may be null and then prints as an unquoted NULL, as does the
            // destination address array below.
            return "{PreselectionMode=" + number(r.PreselectionMode) +
                   " PreselectionValue=" + text(r.PreselectionValue) + " CombinationMode=" + number(r.CombinationMode) +
                   " VehicleDiscoveryTime=" + number(r.VehicleDiscoveryTime) +
                   " NumDestinationAddresses=" + number(r.NumDestinationAddresses) + " DestinationAddresses=" +
                   records(r.pDestinationAddresses, r.NumDestinationAddresses,
                           [](const PDU_IP_ADDR_INFO& a) {
                               // The address carries no length of its own, so it follows from
                               // IpVersion: 4 bytes for version 4 and 16 for version 6. Another
                               // version gives a count of 0, so nothing is read through the
                               // pointer.
                               return "{IpVersion=" + number(a.IpVersion) +
                                      " Address=" + bytes(a.pAddress, addressSize(a.IpVersion)) + "}";
                           }) +
                   "}";
        }
        case PDU_IT_IO_ETH_SWITCH_STATE: {
            const auto& s = *static_cast<const PDU_IO_ETH_SWITCH_STATE*>(data);
            return "{EthernetSenseState=" + number(s.EthernetSenseState) +
                   " EthernetActPinNumber=" + number(s.EthernetActPinNumber) + "}";
        }
        case PDU_IT_IO_ENTITY_ADDRESS: {
            const auto& e = *static_cast<const PDU_IO_ENTITY_ADDRESS_DATA*>(data);
            return "{LogicalAddress=" + number(e.LogicalAddress) + " DoIPCtrlTimeout=" + number(e.DoIPCtrlTimeout) +
                   "}";
        }
        default:
            return "?";
    }
}

}  // namespace

// The pin list is nested through records(), so NumPinData must equal the number of entries behind
// pDLCPinData; a null list prints as NULL next to its count.
std::string recordOf(const PDU_RSC_DATA* data) {
    if (!data) return "NULL";
    return "{BusTypeId=" + number(data->BusTypeId) + " ProtocolId=" + number(data->ProtocolId) +
           " NumPinData=" + number(data->NumPinData) + " DLCPinData=" +
           records(data->pDLCPinData, data->NumPinData,
                   [](const PDU_PIN_DATA& pin) {
                       return "{DLCPinNumber=" + number(pin.DLCPinNumber) +
                              " DLCPinTypeId=" + number(pin.DLCPinTypeId) + "}";
                   }) +
           "}";
}

// Both text pointers of a module may be null independently of each other, which text() handles
// entry by entry.
std::string recordOf(const PDU_MODULE_ITEM* modules) {
    if (!modules) return "NULL";
    return "{ItemType=" + number(modules->ItemType) + " NumEntries=" + number(modules->NumEntries) + " ModuleData=" +
           records(modules->pModuleData, modules->NumEntries,
                   [](const PDU_MODULE_DATA& m) {
                       return "{ModuleTypeId=" + number(m.ModuleTypeId) + " hMod=" + number(m.hMod) +
                              " VendorModuleName=" + text(m.pVendorModuleName) +
                              " VendorAdditionalInfo=" + text(m.pVendorAdditionalInfo) +
                              " ModuleStatus=" + number(m.ModuleStatus) + "}";
                   }) +
           "}";
}

std::string recordOf(const PDU_RSC_STATUS_ITEM* status) {
    if (!status) return "NULL";
    return "{ItemType=" + number(status->ItemType) + " NumEntries=" + number(status->NumEntries) +
           " ResourceStatusData=" +
           records(status->pResourceStatusData, status->NumEntries,
                   [](const PDU_RSC_STATUS_DATA& s) {
                       return "{hMod=" + number(s.hMod) + " ResourceId=" + number(s.ResourceId) + "}";
                   }) +
           "}";
}

// Wraps flagRecord with the null test that the reference version cannot make.
std::string recordOf(const PDU_FLAG_DATA* flags) { return flags ? flagRecord(*flags) : "NULL"; }

std::string recordOf(const PDU_PARAM_ITEM* param) { return param ? paramRecord(*param) : "NULL"; }

// Nests two levels: each table entry has its own ComParam array with its own count. An entry for
// response id 7 without ComParams, but with a valid pointer, ends in "NumParamItems=0 Params=[]}".
std::string recordOf(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    if (!table) return "NULL";
    return "{ItemType=" + number(table->ItemType) + " NumEntries=" + number(table->NumEntries) + " UniqueData=" +
           records(table->pUniqueData, table->NumEntries,
                   [](const PDU_ECU_UNIQUE_RESP_DATA& e) {
                       return "{UniqueRespIdentifier=" + number(e.UniqueRespIdentifier) +
                              " NumParamItems=" + number(e.NumParamItems) +
                              " Params=" + records(e.pParams, e.NumParamItems, paramRecord) + "}";
                   }) +
           "}";
}

// The cycle counts are signed and use std::to_string, so a negative count keeps its sign. Time and
// the remaining counts are unsigned and go through number().
std::string recordOf(const PDU_COP_CTRL_DATA* control) {
    if (!control) return "NULL";
    return "{Time=" + number(control->Time) + " NumSendCycles=" + std::to_string(control->NumSendCycles) +
           " NumReceiveCycles=" + std::to_string(control->NumReceiveCycles) +
           " TempParamUpdate=" + number(control->TempParamUpdate) + " TxFlag=" + flagRecord(control->TxFlag) +
           " NumPossibleExpectedResponses=" + number(control->NumPossibleExpectedResponses) +
           " ExpectedResponseArray=" +
           records(control->pExpectedResponseArray, control->NumPossibleExpectedResponses,
                   [](const PDU_EXP_RESP_DATA& r) {
                       // NumMaskPatternBytes covers the mask and the pattern alike, so both
                       // buffers must hold at least that many bytes, while the response id list
                       // has a separate count.
                       return "{ResponseType=" + number(r.ResponseType) + " AcceptanceId=" + number(r.AcceptanceId) +
                              " NumMaskPatternBytes=" + number(r.NumMaskPatternBytes) +
                              " MaskData=" + bytes(r.pMaskData, r.NumMaskPatternBytes) +
                              " PatternData=" + bytes(r.pPatternData, r.NumMaskPatternBytes) +
                              " NumUniqueRespIds=" + number(r.NumUniqueRespIds) +
                              " UniqueRespIds=" + numbers(r.pUniqueRespIds, r.NumUniqueRespIds) + "}";
                   }) +
           "}";
}

// The item type is printed outside ioData, which makes it visible even when the data pointer is
// null or the type has no case there.
std::string recordOf(const PDU_DATA_ITEM* input) {
    if (!input) return "NULL";
    return "{ItemType=" + number(input->ItemType) + " Data=" + ioData(*input) + "}";
}

}  // namespace simpdu
