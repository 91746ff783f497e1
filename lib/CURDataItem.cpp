/*
 * Moves unique response identifier tables between three forms: the D-PDU API's C records,
 * in-memory items holding values keyed by ComParam index, and a binary stream. A table object
 * holds a list of items and leaves the parameters to each item, whose Fill serves both the
 * single-record and the whole-table export. The data model translates between ComParam ids, used
 * in the records, and indexes, used in memory and in the stream. Exports build heap structures and
 * hand them over only when complete.
 */
#include "lib/CURDataItem.h"

#include <memory>
#include <new>

#include "lib/CData.h"
#include "lib/CURTable.h"
#include "lib/CUtil.h"

const CData& ModelOf(const CData* data) { return data ? *data : CData::GetInstance(nullptr, nullptr); }

// A record without parameters gives an item with just the identifier. When two parameters map to
// the same index, the later one replaces the earlier.
CURDataItem::CURDataItem(const PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data) : id_(record.UniqueRespIdentifier) {
    if (!record.pParams) return;
    const CData& model = ModelOf(data);
    for (UNUM32 i = 0; i < record.NumParamItems; ++i) {
        const PDU_PARAM_ITEM& param = record.pParams[i];
        values_[model.GetComParamIndex(param.ComParamId)] =
            CComParamData(param.ComParamDataType, static_cast<const void*>(param.pComParamData));
    }
}

CURDataItem::CURDataItem(uint32_t id, const CComParamRefSet& refs) : id_(id) { Assign(refs); }

// Replaces the values but leaves the identifier as it is.
void CURDataItem::Assign(const CComParamRefSet& refs) {
    values_.clear();
    for (const auto& [index, ref] : refs.Refs()) values_.emplace(index, ref->GetValue());
}

// Sizes the array for all values but counts only those written: with three values, one of them
// unset, the array has three entries and NumParamItems ends at 2. Throws on a type mismatch or
// failed allocation, leaving the partly filled record for the caller to free.
void CURDataItem::Fill(PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data) const {
    record.UniqueRespIdentifier = id_;
    record.NumParamItems = 0;
    record.pParams = values_.empty() ? nullptr : new PDU_PARAM_ITEM[values_.size()]();
    const CData& model = ModelOf(data);
    for (const auto& [index, value] : values_) {
        if (!value.HasValue()) continue;
        const uint32_t id = model.GetComParamId(index);
        const CComParamDef* definition = nullptr;
        if (id == PDU_ID_UNDEF || model.GetComParamDef(id, &definition) != 0) continue;
        // The record is freed by the definition's type: a value of another type is refused.
        if (value.DataType() != definition->DataType()) throw PDU_ERR_INVALID_PARAMETERS;
        PDU_PARAM_ITEM& param = record.pParams[record.NumParamItems];
        param.ItemType = PDU_IT_PARAM;
        param.ComParamId = id;
        param.ComParamDataType = static_cast<T_PDU_PT>(definition->DataType());
        param.ComParamClass = static_cast<T_PDU_PC>(definition->ParamClass());
        param.pComParamData = value.CreateParamData(true);
        // Raised only once the parameter data exists, so a throw above leaves a count covering
        // complete entries only.
        ++record.NumParamItems;
    }
}

// On failure the partly built record is freed and *record stays untouched.
uint32_t CURDataItem::Export(PDU_ECU_UNIQUE_RESP_DATA** record, const CData* data) const {
    if (!record) return PDU_ERR_INVALID_PARAMETERS;
    auto* built = new (std::nothrow) PDU_ECU_UNIQUE_RESP_DATA{};
    if (!built) return PDU_ERR_FCT_FAILED;
    try {
        Fill(*built, data);
    } catch (const std::bad_alloc&) {
        FreeUniqueRespData(built);
        delete built;
        return PDU_ERR_FCT_FAILED;
    } catch (T_PDU_ERROR status) {
        FreeUniqueRespData(built);
        delete built;
        return status;
    }
    *record = built;
    return PDU_STATUS_NOERROR;
}

void CURDataItem::Serialise(BinOutStream& s) const {
    s << id_ << static_cast<uint32_t>(values_.size());
    for (const auto& [index, value] : values_) s << index << value;
}

// Merges into the present values: an index missing from the stream keeps its old value.
void CURDataItem::Deserialise(BinInStream& s) {
    uint32_t id;
    s >> id;
    id_ = id;
    // Each value needs its index, a class id, a data type and a flag.
    const uint32_t count = s.ReadCount(16);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index;
        s >> index;
        auto [it, inserted] = values_.try_emplace(index);
        if (inserted) {
            // A new entry without type takes what is read as it is.
            s >> static_cast<BinSerialisable&>(it->second);
            continue;
        }
        CComParamData read;
        s >> static_cast<BinSerialisable&>(read);
        it->second = read;
    }
}

// The old items are dropped first, so a failed call leaves the table empty.
uint32_t CURTableData::Assign(const PDU_UNIQUE_RESP_ID_TABLE_ITEM& item, const CData* data) {
    items_.clear();
    if (!item.pUniqueData) return PDU_ERR_FCT_FAILED;
    for (UNUM32 i = 0; i < item.NumEntries; ++i) items_.emplace_back(item.pUniqueData[i], data);
    return PDU_STATUS_NOERROR;
}

// A table without entries still yields one item, with PDU_ID_UNDEF and the template's parameters.
CURTableData& CURTableData::operator=(const CURTable& table) {
    items_.clear();
    if (table.Entries().empty()) {
        items_.emplace_back(PDU_ID_UNDEF, table.Template().GetComParams());
    } else {
        for (const auto& entry : table.Entries()) items_.emplace_back(entry->Id(), entry->GetComParams());
    }
    return *this;
}

uint32_t CURTableData::Export(PDU_UNIQUE_RESP_ID_TABLE_ITEM** item, const CData* data) const {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    auto* built = new (std::nothrow) PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, 0, nullptr};
    if (!built) return PDU_ERR_FCT_FAILED;
    try {
        built->pUniqueData = new PDU_ECU_UNIQUE_RESP_DATA[items_.size()]();
        // Set before filling, so that cleanup after a throw covers every record; those not reached
        // are still zeroed.
        built->NumEntries = static_cast<UNUM32>(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) items_[i].Fill(built->pUniqueData[i], data);
    } catch (const std::bad_alloc&) {
        DestroyItem(reinterpret_cast<PDU_ITEM*>(built));
        return PDU_ERR_FCT_FAILED;
    } catch (T_PDU_ERROR status) {
        DestroyItem(reinterpret_cast<PDU_ITEM*>(built));
        return status;
    }
    *item = built;
    return PDU_STATUS_NOERROR;
}

void CURTableData::Serialise(BinOutStream& s) const {
    s << static_cast<uint32_t>(items_.size());
    for (const CURDataItem& item : items_) s << item;
}

// Items already present are reused, so their values merge with those read; surplus items are
// dropped.
void CURTableData::Deserialise(BinInStream& s) {
    // Each item needs a class id, an identifier and a count.
    const uint32_t count = s.ReadCount(12);
    items_.resize(count);
    for (CURDataItem& item : items_) s >> static_cast<BinSerialisable&>(item);
}
