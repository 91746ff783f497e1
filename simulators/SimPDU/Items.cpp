/*
 * Builds the items a client receives, frees them when they come back, and converts parameters
 * between ParamValue and the C structures. The make functions allocate an item with its nested
 * data and pass it through handedOut, which counts it; destroyItem frees it by its type tag and
 * lowers the count. The tag is all the freeing side has to go by, so each allocation here must
 * keep its matching delete there. The atomic counter is the only state shared between calls.
 */
#include "simulators/SimPDU/Items.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace simpdu {

namespace {

// Items made and not yet freed.
std::atomic<long> liveItems{0};

// Called as the last step of a make function. It counts one per top-level item: parameters nested
// in a response table are not counted on their own.
template <class Item>
Item* handedOut(Item* item) {
    ++liveItems;
    return item;
}

// The item takes ownership of data, which must have the type that freeItem deletes for this tag,
// as the void pointer no longer tells.
PDU_EVENT_ITEM* makeEventItem(T_PDU_IT type, UNUM32 hCop, void* copTag, UNUM32 timestamp, void* data) {
    return new PDU_EVENT_ITEM{type, hCop, copTag, timestamp, data};
}

// The extra byte carries the terminator, so an empty text still gives a one-byte array. It is
// released with delete[].
char* copyText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Byte and long fields: one word of the value per element, an array of the maximum length.
template <class Field>
Field* makeField(const ParamValue& value) {
    using Element = std::remove_pointer_t<decltype(Field::pDataArray)>;
    // The parentheses zero the array, and a maximum of 0 still allocates one element. With a
    // maximum of 8 and 3 values, the lengths read 8 and 3 and elements 3 to 7 stay zero.
    auto* field = new Field{value.maxLength, static_cast<UNUM32>(value.values.size()),
                            new Element[value.maxLength ? value.maxLength : 1]()};
    // The cast narrows to the element type: in a byte field the word 0x1FF is stored as 0xFF.
    for (std::size_t i = 0; i < value.values.size(); ++i) field->pDataArray[i] = static_cast<Element>(value.values[i]);
    return field;
}

// The array goes first because its pointer is lost with the field.
template <class Field>
void freeField(void* data) {
    auto* field = static_cast<Field*>(data);
    delete[] field->pDataArray;
    delete field;
}

// Copies a client's field into value without taking ownership. On refusal the length and values
// are not touched.
template <class Field>
T_PDU_ERROR readField(const void* data, ParamValue& value) {
    const auto* field = static_cast<const Field*>(data);
    // The actual length must fit the maximum, and a null array passes only with length 0, where
    // the copy below yields an empty list.
    if (field->ParamActLen > field->ParamMaxLen || (field->ParamActLen && !field->pDataArray))
        return PDU_ERR_INVALID_PARAMETERS;
    value.maxLength = field->ParamMaxLen;
    value.values.assign(field->pDataArray, field->pDataArray + field->ParamActLen);
    return PDU_STATUS_NOERROR;
}

// Fills an item the caller allocated, either a single one or an element of a table's array, which
// is why the counting is left to the caller.
void fillParam(PDU_PARAM_ITEM& item, const ParamValue& value) {
    item.ItemType = PDU_IT_PARAM;
    item.ComParamId = value.id;
    item.ComParamDataType = value.type;
    item.ComParamClass = value.paramClass;
    // Scalar types use only the first word; a value without words is given out as 0.
    const UNUM32 word = value.values.empty() ? 0 : value.values.front();
    switch (value.type) {
        case PDU_PT_UNUM8:
            item.pComParamData = new UNUM8(static_cast<UNUM8>(word));
            break;
        case PDU_PT_SNUM8:
            // Signed values travel as 32-bit words, so 0xFFFFFFFE becomes -2 again here.
            item.pComParamData = new SNUM8(static_cast<SNUM8>(word));
            break;
        case PDU_PT_UNUM16:
            item.pComParamData = new UNUM16(static_cast<UNUM16>(word));
            break;
        case PDU_PT_SNUM16:
            item.pComParamData = new SNUM16(static_cast<SNUM16>(word));
            break;
        case PDU_PT_SNUM32:
            item.pComParamData = new SNUM32(static_cast<SNUM32>(word));
            break;
        case PDU_PT_BYTEFIELD:
            item.pComParamData = makeField<PDU_PARAM_BYTEFIELD_DATA>(value);
            break;
        case PDU_PT_LONGFIELD:
            item.pComParamData = makeField<PDU_PARAM_LONGFIELD_DATA>(value);
            break;
        // PDU_PT_UNUM32 lands here with the types not named above. freeParamData has the same
        // default, so both sides agree on UNUM32.
        default:
            item.pComParamData = new UNUM32(word);
            break;
    }
}

// Mirrors fillParam case by case: a type added there with its own allocation needs its delete
// here. It relies on ComParamDataType still being the one the data was allocated for.
void freeParamData(PDU_PARAM_ITEM& item) {
    switch (item.ComParamDataType) {
        case PDU_PT_UNUM8:
            delete static_cast<UNUM8*>(item.pComParamData);
            break;
        case PDU_PT_SNUM8:
            delete static_cast<SNUM8*>(item.pComParamData);
            break;
        case PDU_PT_UNUM16:
            delete static_cast<UNUM16*>(item.pComParamData);
            break;
        case PDU_PT_SNUM16:
            delete static_cast<SNUM16*>(item.pComParamData);
            break;
        case PDU_PT_SNUM32:
            delete static_cast<SNUM32*>(item.pComParamData);
            break;
        case PDU_PT_BYTEFIELD:
            freeField<PDU_PARAM_BYTEFIELD_DATA>(item.pComParamData);
            break;
        case PDU_PT_LONGFIELD:
            freeField<PDU_PARAM_LONGFIELD_DATA>(item.pComParamData);
            break;
        default:
            delete static_cast<UNUM32*>(item.pComParamData);
            break;
    }
    item.pComParamData = nullptr;
}

// Results from makeResultItem have null flag data and extra info. Deleting a null array does
// nothing, but the extra info needs its test because its members are read.
void freeResult(PDU_RESULT_DATA* result) {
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

}  // namespace

// The status is copied to the heap because the event carries it by pointer and outlives this call.
PDU_EVENT_ITEM* makeStatusItem(T_PDU_STATUS status, UNUM32 hCop, void* copTag, UNUM32 timestamp) {
    return handedOut(makeEventItem(PDU_IT_STATUS, hCop, copTag, timestamp, new T_PDU_STATUS(status)));
}

PDU_EVENT_ITEM* makeErrorItem(T_PDU_ERR_EVT code, UNUM32 extra, UNUM32 hCop, void* copTag, UNUM32 timestamp) {
    return handedOut(makeEventItem(PDU_IT_ERROR, hCop, copTag, timestamp, new PDU_ERROR_DATA{code, extra}));
}

// An information event belongs to no primitive, hence the undefined handle and the null tag.
PDU_EVENT_ITEM* makeInfoItem(T_PDU_INFO code, UNUM32 extra, UNUM32 timestamp) {
    return handedOut(makeEventItem(PDU_IT_INFO, PDU_HANDLE_UNDEF, nullptr, timestamp, new PDU_INFO_DATA{code, extra}));
}

PDU_EVENT_ITEM* makeResultItem(const Bytes& data, UNUM32 uniqueRespId, UNUM32 hCop, void* copTag, UNUM32 timestamp) {
    // The braces zero the fields not set below, among them the flag and extra-info pointers that
    // freeResult later looks at.
    auto* result = new PDU_RESULT_DATA{};
    result->UniqueRespIdentifier = uniqueRespId;
    result->AcceptanceId = 1;
    // Both times equal the event's own timestamp, so a client sees no delay between request and
    // answer.
    result->TxMsgDoneTimestamp = timestamp;
    result->StartMsgTimestamp = timestamp;
    result->NumDataBytes = static_cast<UNUM32>(data.size());
    // An empty answer still gets a one-byte array, so pDataBytes is not null while NumDataBytes is
    // 0. The copy is skipped then, as an empty vector may have a null data pointer.
    result->pDataBytes = new UNUM8[data.size() ? data.size() : 1];
    if (!data.empty()) std::memcpy(result->pDataBytes, data.data(), data.size());
    return handedOut(makeEventItem(PDU_IT_RESULT, hCop, copTag, timestamp, result));
}

// The tag PDU_IT_IO_UNUM32 is the only data item type that freeItem can release.
PDU_DATA_ITEM* makeUnum32Item(UNUM32 value) {
    return handedOut(new PDU_DATA_ITEM{PDU_IT_IO_UNUM32, new UNUM32(value)});
}

PDU_MODULE_ITEM* makeModuleItem(const std::vector<ModuleEntry>& modules) {
    // Without modules the data pointer stays null and the count 0, which freeItem handles without
    // a special case.
    auto* item = new PDU_MODULE_ITEM{PDU_IT_MODULE_ID, static_cast<UNUM32>(modules.size()), nullptr};
    if (!modules.empty()) {
        item->pModuleData = new PDU_MODULE_DATA[modules.size()];
        for (std::size_t i = 0; i < modules.size(); ++i) {
            const ModuleEntry& m = modules[i];
            // Each entry gets its own copies of both texts, so the item stays valid when the
            // caller's list is gone.
            item->pModuleData[i] = {m.typeId, m.hMod, copyText(m.name), copyText(m.info), m.status};
        }
    }
    return handedOut(item);
}

PDU_RSC_ID_ITEM* makeResourceIdItem(UNUM32 hMod, const std::vector<UNUM32>& resourceIds) {
    auto* ids = new UNUM32[resourceIds.size() ? resourceIds.size() : 1];
    for (std::size_t i = 0; i < resourceIds.size(); ++i) ids[i] = resourceIds[i];
    // The item describes one module, yet its data is an array of one because freeItem releases it
    // with delete[]. Without resources the count is 0 and the id array still has one unused
    // element.
    auto* data = new PDU_RSC_ID_ITEM_DATA[1]{{hMod, static_cast<UNUM32>(resourceIds.size()), ids}};
    return handedOut(new PDU_RSC_ID_ITEM{PDU_IT_RSC_ID, 1, data});
}

// Entries hold plain numbers, so freeing the array is enough; with no conflicts it stays null.
PDU_RSC_CONFLICT_ITEM* makeConflictItem(const std::vector<ResourceConflict>& conflicts) {
    auto* item = new PDU_RSC_CONFLICT_ITEM{PDU_IT_RSC_CONFLICT, static_cast<UNUM32>(conflicts.size()), nullptr};
    if (!conflicts.empty()) {
        item->pRscConflictData = new PDU_RSC_CONFLICT_DATA[conflicts.size()];
        for (std::size_t i = 0; i < conflicts.size(); ++i)
            item->pRscConflictData[i] = {conflicts[i].hMod, conflicts[i].resourceId};
    }
    return handedOut(item);
}

PDU_PARAM_ITEM* makeParamItem(const ParamValue& value) {
    auto* item = new PDU_PARAM_ITEM{};
    fillParam(*item, value);
    return handedOut(item);
}

// Parameters lie by value in one array per entry, and each owns its data. Empty lists get one
// spare element that the counts leave out, so neither the filling loops nor freeItem visit it.
PDU_UNIQUE_RESP_ID_TABLE_ITEM* makeUniqueRespIdTable(const std::vector<UniqueRespEntry>& entries) {
    auto* item =
        new PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, static_cast<UNUM32>(entries.size()), nullptr};
    item->pUniqueData = new PDU_ECU_UNIQUE_RESP_DATA[entries.size() ? entries.size() : 1];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const UniqueRespEntry& entry = entries[i];
        PDU_ECU_UNIQUE_RESP_DATA& data = item->pUniqueData[i];
        data.UniqueRespIdentifier = entry.uniqueRespId;
        data.NumParamItems = static_cast<UNUM32>(entry.params.size());
        data.pParams = new PDU_PARAM_ITEM[entry.params.size() ? entry.params.size() : 1];
        for (std::size_t p = 0; p < entry.params.size(); ++p) fillParam(data.pParams[p], entry.params[p]);
    }
    return handedOut(item);
}

// The reverse of fillParam, reading an item that stays the client's. The identifying fields are
// copied before the data is checked, so they are set even when an error is returned.
T_PDU_ERROR readParam(const PDU_PARAM_ITEM& item, ParamValue& value) {
    value = ParamValue{};
    value.id = item.ComParamId;
    value.type = item.ComParamDataType;
    value.paramClass = item.ComParamClass;
    if (!item.pComParamData) return PDU_ERR_INVALID_PARAMETERS;
    const void* data = item.pComParamData;
    switch (item.ComParamDataType) {
        case PDU_PT_UNUM8:
            value.values = {*static_cast<const UNUM8*>(data)};
            break;
        case PDU_PT_SNUM8:
            // Sign extension keeps the value across the unsigned word: -1 becomes 0xFFFFFFFF,
            // which fillParam casts back to -1.
            value.values = {static_cast<UNUM32>(*static_cast<const SNUM8*>(data))};
            break;
        case PDU_PT_UNUM16:
            value.values = {*static_cast<const UNUM16*>(data)};
            break;
        case PDU_PT_SNUM16:
            value.values = {static_cast<UNUM32>(*static_cast<const SNUM16*>(data))};
            break;
        case PDU_PT_UNUM32:
            value.values = {*static_cast<const UNUM32*>(data)};
            break;
        case PDU_PT_SNUM32:
            value.values = {static_cast<UNUM32>(*static_cast<const SNUM32*>(data))};
            break;
        case PDU_PT_BYTEFIELD:
            return readField<PDU_PARAM_BYTEFIELD_DATA>(data, value);
        case PDU_PT_LONGFIELD:
            return readField<PDU_PARAM_LONGFIELD_DATA>(data, value);
        default:
            // Stricter than fillParam: a type not listed is refused here instead of being read as
            // a UNUM32.
            return PDU_ERR_VALUE_NOT_SUPPORTED;
    }
    return PDU_STATUS_NOERROR;
}

namespace {

// Picks the real structure from ItemType, which works because the item structures begin with that
// field. Nested data is released before the structure that points to it.
T_PDU_ERROR freeItem(PDU_ITEM* item) {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    switch (item->ItemType) {
        case PDU_IT_IO_UNUM32: {
            auto* data = reinterpret_cast<PDU_DATA_ITEM*>(item);
            delete static_cast<UNUM32*>(data->pData);
            delete data;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_PARAM: {
            auto* param = reinterpret_cast<PDU_PARAM_ITEM*>(item);
            freeParamData(*param);
            delete param;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_RESULT:
        case PDU_IT_STATUS:
        case PDU_IT_ERROR:
        case PDU_IT_INFO: {
            // The four event types share one structure, and the tag tells what pData points to. It
            // must be deleted as that type, since deleting a void pointer is undefined.
            auto* event = reinterpret_cast<PDU_EVENT_ITEM*>(item);
            if (event->ItemType == PDU_IT_RESULT) freeResult(static_cast<PDU_RESULT_DATA*>(event->pData));
            if (event->ItemType == PDU_IT_STATUS) delete static_cast<T_PDU_STATUS*>(event->pData);
            if (event->ItemType == PDU_IT_ERROR) delete static_cast<PDU_ERROR_DATA*>(event->pData);
            if (event->ItemType == PDU_IT_INFO) delete static_cast<PDU_INFO_DATA*>(event->pData);
            delete event;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_RSC_ID: {
            auto* ids = reinterpret_cast<PDU_RSC_ID_ITEM*>(item);
            // The id arrays hang from the module entries, so they go before the array of entries.
            for (UNUM32 i = 0; i < ids->NumModules; ++i) delete[] ids->pResourceIdDataItem[i].pResourceIdArray;
            delete[] ids->pResourceIdDataItem;
            delete ids;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_RSC_CONFLICT: {
            auto* conflicts = reinterpret_cast<PDU_RSC_CONFLICT_ITEM*>(item);
            delete[] conflicts->pRscConflictData;
            delete conflicts;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_MODULE_ID: {
            auto* modules = reinterpret_cast<PDU_MODULE_ITEM*>(item);
            for (UNUM32 i = 0; i < modules->NumEntries; ++i) {
                delete[] modules->pModuleData[i].pVendorModuleName;
                delete[] modules->pModuleData[i].pVendorAdditionalInfo;
            }
            delete[] modules->pModuleData;
            delete modules;
            return PDU_STATUS_NOERROR;
        }
        case PDU_IT_UNIQUE_RESP_ID_TABLE: {
            auto* table = reinterpret_cast<PDU_UNIQUE_RESP_ID_TABLE_ITEM*>(item);
            for (UNUM32 i = 0; i < table->NumEntries; ++i) {
                PDU_ECU_UNIQUE_RESP_DATA& data = table->pUniqueData[i];
                // Frees only the data of each parameter; the parameters themselves are elements of
                // pParams and go with it.
                for (UNUM32 p = 0; p < data.NumParamItems; ++p) freeParamData(data.pParams[p]);
                delete[] data.pParams;
            }
            delete[] table->pUniqueData;
            delete table;
            return PDU_STATUS_NOERROR;
        }
        default:
            // An unknown type frees nothing, and the error keeps destroyItem from lowering the
            // count.
            return PDU_ERR_INVALID_PARAMETERS;
    }
}

}  // namespace

// Lowers the count only after a successful release, so a null or refused item leaves it in step
// with handedOut.
T_PDU_ERROR destroyItem(PDU_ITEM* item) {
    const T_PDU_ERROR status = freeItem(item);
    if (status == PDU_STATUS_NOERROR) --liveItems;
    return status;
}

// Zero means that as many items were destroyed as were made. It is a snapshot, which other threads
// may change right after.
long itemsNotGivenBack() { return liveItems.load(); }

}  // namespace simpdu
