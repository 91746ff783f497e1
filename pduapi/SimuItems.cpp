/*
 * Turns binary reply and event payloads into heap-built D-PDU items, writes a ComParam back to the
 * wire, and releases the items. A decoder pulls fields from a PayloadReader in wire order, checks
 * an announced count before allocating for it, and hands the finished item to the caller.
 * encodeParam writes the layout that decodeValue reads, and the response table decoder reuses
 * decodeParam. The items own their arrays through raw pointers, so allocation and release must
 * match in type, and the list decoders raise an item's count as entries are filled so that
 * freeItem can release a half-built one.
 */
#include "pduapi/SimuItems.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zorvpdu {

// Struct field entries are copied as raw 6-byte blocks and later read through these types, so
// another size would put the second entry and those after it at the wrong offset.
static_assert(sizeof(PDU_PARAM_STRUCT_SESS_TIMING) == 6 && sizeof(PDU_PARAM_STRUCT_ACCESS_TIMING) == 6);

namespace {

// A fresh array of count copies of the bytes, or null for none.
UNUM8* copyBytes(const Bytes& bytes, std::size_t size) {
    // The size may exceed the bytes at hand: the array starts zero-filled, so 3 bytes with size 5
    // give those 3 and two zeros. The caller owns the array and must release it with delete[] as
    // UNUM8.
    if (size == 0) return nullptr;
    auto* out = new UNUM8[size]();
    // The smaller of the two lengths, so the copy neither reads past the source nor writes past
    // the array.
    const std::size_t present = bytes.size() < size ? bytes.size() : size;
    if (present > 0) std::memcpy(out, bytes.data(), present);  // no bytes may mean no buffer at all
    return out;
}

// Flags travel as a u32 length and that many bytes: 02 00 00 00 80 01 gives NumFlagBytes 2 and the
// array 80 01. The record is filled only after both reads succeed, so a failure leaves its pointer
// as it was.
bool readFlags(PayloadReader& in, PDU_FLAG_DATA& flags) {
    uint32_t count = 0;
    Bytes bytes;
    if (!in.u32(count) || !in.bytes(count, bytes)) return false;
    flags.NumFlagBytes = count;
    flags.pFlagData = copyBytes(bytes, count);
    return true;
}

// Also takes a partly decoded result: decodeResult starts from a zeroed record, so pointers not
// yet set are null and deleting them does nothing. It goes by the pointers and not by the counts,
// which may be set before their arrays are.
void freeResult(PDU_RESULT_DATA* result) {
    if (!result) return;
    delete[] result->RxFlag.pFlagData;
    delete[] result->TimestampFlags.pFlagData;
    if (result->pExtraInfo) {
        delete[] result->pExtraInfo->pHeaderBytes;
        delete[] result->pExtraInfo->pFooterBytes;
        delete result->pExtraInfo;
    }
    delete[] result->pDataBytes;
    delete result;
}

PDU_RESULT_DATA* decodeResult(PayloadReader& in) {
    auto* result = new PDU_RESULT_DATA{};
    // Starts as non-zero, which stands for no extra info. The wire value replaces it, and 0
    // announces the header and footer block.
    uint8_t selector = 1;
    bool ok = readFlags(in, result->RxFlag) && in.u32(result->UniqueRespIdentifier) && in.u32(result->AcceptanceId) &&
              readFlags(in, result->TimestampFlags) && in.u32(result->TxMsgDoneTimestamp) &&
              in.u32(result->StartMsgTimestamp) && in.u8(selector);
    if (ok && selector == 0) {
        // Attached to the result before its fields are read, so that freeResult finds it if one of
        // them is short.
        result->pExtraInfo = new PDU_EXTRA_INFO{};
        Bytes header, footer;
        ok = in.u32(result->pExtraInfo->NumHeaderBytes) && in.bytes(result->pExtraInfo->NumHeaderBytes, header) &&
             in.u32(result->pExtraInfo->NumFooterBytes) && in.bytes(result->pExtraInfo->NumFooterBytes, footer);
        if (ok) {
            result->pExtraInfo->pHeaderBytes = copyBytes(header, header.size());
            result->pExtraInfo->pFooterBytes = copyBytes(footer, footer.size());
        }
    }
    Bytes data;
    ok = ok && in.u32(result->NumDataBytes) && in.bytes(result->NumDataBytes, data);
    if (!ok) {
        freeResult(result);
        return nullptr;
    }
    // The read above succeeded, so data.size() equals NumDataBytes here; zero bytes leave the
    // pointer null.
    result->pDataBytes = copyBytes(data, data.size());
    return result;
}

// The cast in each case must name the type that decodeValue allocated, since deleting through
// another type is undefined. The pointer is nulled at the end, so a second call on the same
// parameter does nothing.
void freeParamValue(PDU_PARAM_ITEM& param) {
    void* data = param.pComParamData;
    if (!data) return;
    switch (param.ComParamDataType) {
        // Signed and unsigned values of one width share a case because decodeValue stores both as
        // the unsigned type.
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            delete static_cast<UNUM8*>(data);
            break;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            delete static_cast<UNUM16*>(data);
            break;
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            delete static_cast<UNUM32*>(data);
            break;
        case PDU_PT_BYTEFIELD: {
            auto* field = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(data);
            delete[] field->pDataArray;
            delete field;
            break;
        }
        case PDU_PT_LONGFIELD: {
            auto* field = static_cast<PDU_PARAM_LONGFIELD_DATA*>(data);
            delete[] field->pDataArray;
            delete field;
            break;
        }
        case PDU_PT_STRUCTFIELD: {
            auto* field = static_cast<PDU_PARAM_STRUCTFIELD_DATA*>(data);
            // copyBytes allocated the entries as plain UNUM8 bytes, so they are deleted as such
            // and not as timing structs.
            delete[] static_cast<UNUM8*>(field->pStructArray);
            delete field;
            break;
        }
        default:
            break;
    }
    param.pComParamData = nullptr;
}

// The value of a parameter whose header is read; false when the bytes are not there or a count
// is out of range.
bool decodeValue(PayloadReader& in, PDU_PARAM_ITEM& param) {
    // Expects pComParamData to be null and sets it only once a value is complete, so a false
    // return leaves nothing in it to free.
    switch (param.ComParamDataType) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8: {
            uint8_t value = 0;
            if (!in.u8(value)) return false;
            param.pComParamData = new UNUM8(value);
            return true;
        }
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16: {
            uint16_t value = 0;
            if (!in.u16(value)) return false;
            param.pComParamData = new UNUM16(value);
            return true;
        }
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32: {
            uint32_t value = 0;
            if (!in.u32(value)) return false;
            param.pComParamData = new UNUM32(value);
            return true;
        }
        case PDU_PT_BYTEFIELD: {
            uint32_t max = 0, act = 0;
            Bytes bytes;
            // max is the capacity and act the filled part. With max 8 and act 3, three bytes are
            // read and the array gets 8, the last five zero; act 9 with max 8 is refused before
            // its bytes are read.
            if (!in.u32(max) || !in.u32(act) || max > MaxParamEntries || act > max || !in.bytes(act, bytes))
                return false;
            param.pComParamData = new PDU_PARAM_BYTEFIELD_DATA{max, act, copyBytes(bytes, max)};
            return true;
        }
        case PDU_PT_LONGFIELD: {
            uint32_t max = 0, act = 0;
            if (!in.u32(max) || !in.u32(act) || max > MaxParamEntries || act > max) return false;
            // The unique_ptr frees the array if a read in the loop falls short. Slots start at
            // zero, so those from act up to max stay 0. For max 0 the single spare slot is freed
            // on leaving and the field gets null.
            auto values = std::make_unique<UNUM32[]>(max ? max : 1);
            for (uint32_t i = 0; i < act; ++i)
                if (!in.u32(values[i])) return false;
            param.pComParamData = new PDU_PARAM_LONGFIELD_DATA{max, act, max ? values.release() : nullptr};
            return true;
        }
        case PDU_PT_STRUCTFIELD: {
            uint32_t max = 0, act = 0, type = 0;
            if (!in.u32(max) || !in.u32(act) || !in.u32(type) || max > MaxParamEntries || act > max) return false;
            // Only these two struct types have a layout here. For another type no entry bytes are
            // consumed, and the field gets its counts with a null array.
            const bool known = type == PDU_CPST_SESSION_TIMING || type == PDU_CPST_ACCESS_TIMING;
            Bytes entries;
            // Widening to size_t comes before the multiplication. With max 10 and act 2, 12 bytes
            // are read here and 60 are allocated below, the other 48 zero.
            if (known && !in.bytes(static_cast<std::size_t>(act) * 6, entries)) return false;
            // 6 bytes an entry on the wire and in the records (little-endian session word).
            UNUM8* array = known ? copyBytes(entries, static_cast<std::size_t>(max) * 6) : nullptr;
            param.pComParamData = new PDU_PARAM_STRUCTFIELD_DATA{static_cast<T_PDU_CPST>(type), max, act, array};
            return true;
        }
        default:
            return true;  // no value
    }
}

// A null array is accepted whatever the count. Otherwise count must cover the slots that own
// values, since the array carries no length of its own.
void freeParamArray(PDU_PARAM_ITEM* params, uint32_t count) {
    for (uint32_t i = 0; params && i < count; ++i) freeParamValue(params[i]);
    delete[] params;
}

}  // namespace

// Reads the common header, then the body its item type calls for. tagToken is written during the
// header, so it can change even when a short body makes the result null.
PDU_EVENT_ITEM* decodeEvent(const Bytes& payload, bool linkLevel, uint32_t& tagToken) {
    PayloadReader in(payload);
    uint32_t type = 0, hCop = 0, timestamp = 0;
    if (!in.skip(1) || !in.u32(type) || !in.u32(hCop) || !in.u32(tagToken) || !in.u32(timestamp)) return nullptr;
    // The unique_ptr would free the item but not what pData points to. That is enough, because the
    // early returns below happen while pData is still null.
    auto item = std::make_unique<PDU_EVENT_ITEM>(
        PDU_EVENT_ITEM{static_cast<T_PDU_IT>(type), hCop, nullptr, timestamp, nullptr});
    switch (type) {
        case PDU_IT_STATUS: {
            uint32_t status = 0;
            if (!in.u32(status)) return nullptr;
            item->pData = new UNUM32(status);
            break;
        }
        case PDU_IT_ERROR: {
            uint32_t code = 0, extra = 0;
            if (!in.u32(code) || !in.u32(extra)) return nullptr;
            item->pData = new PDU_ERROR_DATA{static_cast<T_PDU_ERR_EVT>(code), extra};
            break;
        }
        case PDU_IT_INFO: {
            uint32_t code = 0, extra = 0;
            if (!in.u32(code) || !in.u32(extra)) return nullptr;
            item->pData = new PDU_INFO_DATA{static_cast<T_PDU_INFO>(code), extra};
            break;
        }
        case PDU_IT_RESULT:
            // Off the link level the item keeps a null pData and the rest of the payload stays
            // unread.
            if (linkLevel) {
                item->pData = decodeResult(in);
                if (!item->pData) return nullptr;
            }
            break;
        // Other item types are passed on with their header and a null pData rather than refused.
        default:
            break;
    }
    return item.release();
}

PDU_PARAM_ITEM* decodeParam(PayloadReader& in) {
    uint32_t type = 0, id = 0, dataType = 0, paramClass = 0;
    // The item type is compared before anything is allocated, so a wrong one needs no release. The
    // reader has moved past the 16 header bytes by then.
    if (!in.u32(type) || !in.u32(id) || !in.u32(dataType) || !in.u32(paramClass) || type != PDU_IT_PARAM)
        return nullptr;
    auto* param = new PDU_PARAM_ITEM{static_cast<T_PDU_IT>(type), id, static_cast<T_PDU_PT>(dataType),
                                     static_cast<T_PDU_PC>(paramClass), nullptr};
    if (!decodeValue(in, *param)) {
        freeParamValue(*param);
        delete param;
        return nullptr;
    }
    return param;
}

bool encodeParam(PayloadWriter& out, const PDU_PARAM_ITEM& param) {
    out.u32(param.ItemType).u32(param.ComParamId).u32(param.ComParamDataType).u32(param.ComParamClass);
    const void* data = param.pComParamData;
    const uint32_t type = param.ComParamDataType;
    // Takes UNUM8 and LONGFIELD as the two ends of the data type range, so a type numbered beyond
    // them would need a change here as well as a case below.
    if (type < PDU_PT_UNUM8 || type > PDU_PT_LONGFIELD || !data) return false;
    switch (type) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            out.u8(*static_cast<const UNUM8*>(data));
            break;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            out.u16(*static_cast<const UNUM16*>(data));
            break;
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            out.u32(*static_cast<const UNUM32*>(data));
            break;
        case PDU_PT_BYTEFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data);
            // A missing array is sent with length 0, so the announced length matches the bytes
            // that follow; the capacity is sent as it stands.
            const uint32_t act = field.pDataArray ? field.ParamActLen : 0;
            out.u32(field.ParamMaxLen).u32(act).bytes(field.pDataArray, act);
            break;
        }
        case PDU_PT_LONGFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data);
            const uint32_t act = field.pDataArray ? field.ParamActLen : 0;
            out.u32(field.ParamMaxLen).u32(act);
            for (uint32_t i = 0; i < act; ++i) out.u32(field.pDataArray[i]);
            break;
        }
        case PDU_PT_STRUCTFIELD: {
            const auto& field = *static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data);
            const bool known = field.ComParamStructType == PDU_CPST_SESSION_TIMING ||
                               field.ComParamStructType == PDU_CPST_ACCESS_TIMING;
            // A struct type without a layout below is sent with 0 entries, which keeps the count
            // equal to the entries written.
            const uint32_t act = known && field.pStructArray ? field.ParamActEntries : 0;
            out.u32(field.ParamMaxEntries).u32(act).u32(field.ComParamStructType);
            if (field.ComParamStructType == PDU_CPST_SESSION_TIMING) {
                const auto* e = static_cast<const PDU_PARAM_STRUCT_SESS_TIMING*>(field.pStructArray);
                // Written member by member as 6 bytes an entry, the size decodeValue expects. The
                // session goes low byte first, 0x0003 as 03 00.
                for (uint32_t i = 0; i < act; ++i)
                    out.u16(e[i].session)
                        .u8(e[i].P2Max_high)
                        .u8(e[i].P2Max_low)
                        .u8(e[i].P2Star_high)
                        .u8(e[i].P2Star_low);
            } else if (field.ComParamStructType == PDU_CPST_ACCESS_TIMING) {
                const auto* e = static_cast<const PDU_PARAM_STRUCT_ACCESS_TIMING*>(field.pStructArray);
                for (uint32_t i = 0; i < act; ++i)
                    out.u8(e[i].P2Min).u8(e[i].P2Max).u8(e[i].P3Min).u8(e[i].P3Max).u8(e[i].P4Min).u8(e[i].TimingSet);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

PDU_MODULE_ITEM* decodeModuleList(PayloadReader& in) {
    uint32_t type = 0, count = 0;
    // An entry takes at least 20 bytes: five u32 fields with both texts empty. With 45 bytes left
    // at most 2 entries fit, so a count of 3 is refused before the array is allocated.
    if (!in.u32(type) || !in.u32(count) || type != PDU_IT_MODULE_ID || count > in.left() / 20) return nullptr;
    // NumEntries starts at 0 and not at count, so that freeItem on a failure path walks just the
    // entries filled so far.
    auto* item = new PDU_MODULE_ITEM{static_cast<T_PDU_IT>(type), 0, count ? new PDU_MODULE_DATA[count]() : nullptr};
    for (uint32_t i = 0; i < count; ++i) {
        PDU_MODULE_DATA& m = item->pModuleData[i];
        uint32_t nameLength = 0, infoLength = 0;
        Bytes name, info;
        if (!in.u32(m.ModuleTypeId) || !in.u32(m.hMod) || !in.u32(nameLength) || !in.bytes(nameLength, name) ||
            !in.u32(infoLength) || !in.bytes(infoLength, info)) {
            freeItem(reinterpret_cast<PDU_ITEM*>(item));
            return nullptr;
        }
        // Always terminated, whether the server counted a terminator or not.
        m.pVendorModuleName = new CHAR8[nameLength + 1]();
        std::copy(name.begin(), name.end(), m.pVendorModuleName);
        m.pVendorAdditionalInfo = new CHAR8[infoLength + 1]();
        std::copy(info.begin(), info.end(), m.pVendorAdditionalInfo);
        // Counted before the status is read, because the entry now owns two texts that freeItem
        // must release if that read fails.
        item->NumEntries = i + 1;
        uint32_t status = 0;
        if (!in.u32(status)) {
            freeItem(reinterpret_cast<PDU_ITEM*>(item));
            return nullptr;
        }
        m.ModuleStatus = static_cast<T_PDU_STATUS>(status);
    }
    return item;
}

PDU_RSC_ID_ITEM* decodeResourceIds(PayloadReader& in) {
    uint32_t type = 0, count = 0;
    // An entry takes at least 8 bytes, hMod and an id count, which bounds the array before it is
    // allocated.
    if (!in.u32(type) || !in.u32(count) || type != PDU_IT_RSC_ID || count > in.left() / 8) return nullptr;
    auto* item =
        new PDU_RSC_ID_ITEM{static_cast<T_PDU_IT>(type), 0, count ? new PDU_RSC_ID_ITEM_DATA[count]() : nullptr};
    for (uint32_t i = 0; i < count; ++i) {
        PDU_RSC_ID_ITEM_DATA& module = item->pResourceIdDataItem[i];
        uint32_t ids = 0;
        // An id takes 4 bytes, so with 10 bytes left 2 ids pass and 3 do not. This check is why
        // the reads in the loop below need no test of their own.
        if (!in.u32(module.hMod) || !in.u32(ids) || ids > in.left() / 4) {
            item->NumModules = i;
            freeItem(reinterpret_cast<PDU_ITEM*>(item));
            return nullptr;
        }
        module.NumIds = ids;
        module.pResourceIdArray = ids ? new UNUM32[ids]() : nullptr;
        for (uint32_t r = 0; r < ids; ++r) in.u32(module.pResourceIdArray[r]);
        item->NumModules = i + 1;
    }
    return item;
}

PDU_UNIQUE_RESP_ID_TABLE_ITEM* decodeUniqueRespIdTable(PayloadReader& in) {
    uint32_t type = 0, count = 0;
    if (!in.u32(type) || !in.u32(count) || type != PDU_IT_UNIQUE_RESP_ID_TABLE || count > in.left() / 8) return nullptr;
    auto* table = new PDU_UNIQUE_RESP_ID_TABLE_ITEM{static_cast<T_PDU_IT>(type), 0,
                                                    count ? new PDU_ECU_UNIQUE_RESP_DATA[count]() : nullptr};
    for (uint32_t e = 0; e < count; ++e) {
        PDU_ECU_UNIQUE_RESP_DATA& entry = table->pUniqueData[e];
        uint32_t params = 0;
        // The chain reads the count before comparing it. A parameter has at least its 16 header
        // bytes, so 40 bytes left admit at most 2.
        bool ok = in.u32(entry.UniqueRespIdentifier) && in.u32(params) && params <= in.left() / 16;
        // Counted even when the reads failed: the array is zero-initialised, so an unfilled entry
        // has a null pParams, which freeParamArray accepts. A later failure then also releases
        // this entry's parameters.
        table->NumEntries = e + 1;
        if (ok) {
            entry.pParams = params ? new PDU_PARAM_ITEM[params]() : nullptr;
            for (uint32_t p = 0; ok && p < params; ++p) {
                PDU_PARAM_ITEM* param = decodeParam(in);
                ok = param != nullptr;
                if (ok) {
                    // The struct copy hands the value's raw pointer to the array slot, and the
                    // plain delete removes just the shell. Freeing param through freeItem instead
                    // would leave the slot pointing at freed memory.
                    entry.pParams[p] = *param;
                    delete param;
                    entry.NumParamItems = p + 1;
                }
            }
        }
        if (!ok) {
            freeItem(reinterpret_cast<PDU_ITEM*>(table));
            return nullptr;
        }
    }
    return table;
}

// An empty list is still a heap item, with count 0 and a null array, and the caller releases it
// through freeItem like a decoded one.
PDU_MODULE_ITEM* emptyModuleList() { return new PDU_MODULE_ITEM{PDU_IT_MODULE_ID, 0, nullptr}; }

PDU_RSC_CONFLICT_ITEM* emptyConflictList() { return new PDU_RSC_CONFLICT_ITEM{PDU_IT_RSC_CONFLICT, 0, nullptr}; }

// Makes two allocations, the item and its value; freeItem releases both.
PDU_DATA_ITEM* makeUnum32Item(uint32_t value) { return new PDU_DATA_ITEM{PDU_IT_IO_UNUM32, new UNUM32(value)}; }

// ItemType selects the type pData is deleted as, so it must not change after decodeEvent. Unlike
// freeItem, this deletes the item for unlisted types too.
void freeEventItem(PDU_EVENT_ITEM* event) {
    if (!event) return;
    switch (event->ItemType) {
        case PDU_IT_RESULT:
            freeResult(static_cast<PDU_RESULT_DATA*>(event->pData));
            break;
        case PDU_IT_STATUS:
            delete static_cast<UNUM32*>(event->pData);
            break;
        case PDU_IT_ERROR:
            delete static_cast<PDU_ERROR_DATA*>(event->pData);
            break;
        case PDU_IT_INFO:
            delete static_cast<PDU_INFO_DATA*>(event->pData);
            break;
        default:
            break;  // no data
    }
    delete event;
}

// The item structs begin with ItemType, which lets the type be read first and the pointer then
// cast back to the struct that was allocated, as delete requires.
void freeItem(PDU_ITEM* item) {
    if (!item) return;
    switch (item->ItemType) {
        case PDU_IT_IO_UNUM32: {
            auto* data = reinterpret_cast<PDU_DATA_ITEM*>(item);
            delete static_cast<UNUM32*>(data->pData);
            delete data;
            break;
        }
        case PDU_IT_IO_ENTITY_STATUS: {
            auto* data = reinterpret_cast<PDU_DATA_ITEM*>(item);
            delete static_cast<PDU_IO_ENTITY_STATUS_DATA*>(data->pData);
            delete data;
            break;
        }
        case PDU_IT_PARAM: {
            auto* param = reinterpret_cast<PDU_PARAM_ITEM*>(item);
            freeParamValue(*param);
            delete param;
            break;
        }
        case PDU_IT_RESULT:
        case PDU_IT_STATUS:
        case PDU_IT_ERROR:
        case PDU_IT_INFO:
            freeEventItem(reinterpret_cast<PDU_EVENT_ITEM*>(item));
            break;
        case PDU_IT_RSC_ID: {
            auto* ids = reinterpret_cast<PDU_RSC_ID_ITEM*>(item);
            // The id arrays go first because they can be reached only through the entries deleted
            // next.
            for (UNUM32 i = 0; ids->pResourceIdDataItem && i < ids->NumModules; ++i)
                delete[] ids->pResourceIdDataItem[i].pResourceIdArray;
            delete[] ids->pResourceIdDataItem;
            delete ids;
            break;
        }
        case PDU_IT_RSC_CONFLICT: {
            auto* conflicts = reinterpret_cast<PDU_RSC_CONFLICT_ITEM*>(item);
            delete[] conflicts->pRscConflictData;
            delete conflicts;
            break;
        }
        case PDU_IT_MODULE_ID: {
            auto* modules = reinterpret_cast<PDU_MODULE_ITEM*>(item);
            for (UNUM32 i = 0; modules->pModuleData && i < modules->NumEntries; ++i) {
                delete[] modules->pModuleData[i].pVendorModuleName;
                delete[] modules->pModuleData[i].pVendorAdditionalInfo;
            }
            delete[] modules->pModuleData;
            delete modules;
            break;
        }
        case PDU_IT_UNIQUE_RESP_ID_TABLE: {
            auto* table = reinterpret_cast<PDU_UNIQUE_RESP_ID_TABLE_ITEM*>(item);
            // Released from the inside out: values and parameter arrays through freeParamArray,
            // then the entries, then the table.
            for (UNUM32 e = 0; table->pUniqueData && e < table->NumEntries; ++e)
                freeParamArray(table->pUniqueData[e].pParams, table->pUniqueData[e].NumParamItems);
            delete[] table->pUniqueData;
            delete table;
            break;
        }
        default:
            break;
    }
}

}  // namespace zorvpdu
