/*
 * Keeps ComParam values per response identifier and carries them between live references,
 * serialisable value items and D-PDU API records. Value items and records are first checked
 * against a defining reference set and then merged: an index already present takes the new value,
 * a new index is added as a cloned reference, and an index the source lacks is dropped. A table
 * repeats this merge one level up, by identifier. Its template entry is defined by the link's set,
 * and the template's own ComParams in turn define the list entries, so entries point into the
 * table that holds them. Exports build zeroed records, so that a half-built one can be handed to
 * the release functions.
 */
#include "lib/CURTable.h"

#include <algorithm>
#include <new>

#include "lib/CData.h"
#include "lib/CLog.h"
#include "lib/CUtil.h"

namespace {

// An exception out of a value check is a refusal.
template <class Check>
uint32_t guarded(Check check) {
    // The catch covers every exception type, so running out of memory inside a check is also
    // reported as 0x50 and not as 1.
    try {
        return check();
    } catch (...) {
        return PDU_ERR_INVALID_PARAMETERS;
    }
}

}  // namespace

// The source is checked before anything is copied. The check reads defining_ and data_, so both
// must be set in the initialiser list. A failure throws out of the constructor, so no half-filled
// entry can be used.
CURData::CURData(uint32_t id, const CComParamRefSet* defining, const CComParamRefSet& source, const CData* data)
    : id_(id), defining_(defining), data_(data) {
    if (const uint32_t status = Check(source)) Fail(status);
    if (const uint32_t status = UpdateFromSet(source)) Fail(status);
}

CURData::CURData(const CURData& other) : CURData(other, other.defining_) {}

// Values are cloned without a check against the new defining set. A table copying entries needs
// this form: the plain copy would keep pointing at the defining set of the other table, which may
// be destroyed first.
CURData::CURData(const CURData& other, const CComParamRefSet* defining)
    : id_(other.id_), defining_(defining), data_(other.data_) {
    if (const uint32_t status = UpdateFromSet(other.params_)) Fail(status);
}

CURData::CURData(const CComParamRefSet* defining, const CURDataItem& item, const CData* data)
    : id_(item.Id()), defining_(defining), data_(data) {
    if (const uint32_t status = Check(item)) Fail(status);
    if (const uint32_t status = UpdateFromItem(item)) Fail(status);
}

CURData::CURData(const CComParamRefSet* defining, const PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data)
    : id_(record.UniqueRespIdentifier), defining_(defining), data_(data) {
    // Check accepts a null array when NumParamItems is 0; a record that is to become an entry must
    // have an array even then.
    if (!record.pParams) Fail(PDU_ERR_INVALID_PARAMETERS);
    if (const uint32_t status = Check(record)) Fail(status);
    if (const uint32_t status = UpdateFromRecord(record)) Fail(status);
}

// Shared by the constructors, which have no status to return: the status becomes the thrown
// T_PDU_ERROR.
void CURData::Fail(uint32_t status) {
    CLOG_AS(CLog::WARN, CLog::COMPARAM, "CURData::CURData") << "";
    throw static_cast<T_PDU_ERROR>(status);
}

// Entries match when their ids are equal and their defining sets hold the same indexes with the
// very same reference objects. Comparison is by address, so an equal copy of a reference does not
// count as the same definition.
bool CURData::SameDefinition(const CURData& other) const {
    // With differing ids this yields false; with a null defining set on either side it yields true
    // only if both are null. Past this line both pointers can be dereferenced.
    if (id_ != other.id_ || !defining_ || !other.defining_) return id_ == other.id_ && defining_ == other.defining_;
    const auto& a = defining_->Refs();
    const auto& b = other.defining_->Refs();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.get() == y.second.get();
           });
}

// An entry of another id or definition leaves this one unchanged, and the operator cannot report
// that. Assign applies the same test and returns 0x50 instead.
CURData& CURData::operator=(const CURData& other) {
    if (this != &other && SameDefinition(other)) UpdateFromSet(other.params_);
    return *this;
}

uint32_t CURData::Assign(const CURData& other) {
    if (!SameDefinition(other)) return PDU_ERR_INVALID_PARAMETERS;
    return UpdateFromSet(other.params_);
}

uint32_t CURData::Assign(const CComParamRefSet& source) {
    if (const uint32_t status = Check(source)) return status;
    return UpdateFromSet(source);
}

uint32_t CURData::Assign(const CURDataItem& item) {
    if (const uint32_t status = Check(item)) return status;
    return UpdateFromItem(item);
}

uint32_t CURData::Assign(const PDU_ECU_UNIQUE_RESP_DATA* record) {
    // The identifier of an entry is fixed at construction, so a record for another identifier is
    // refused, never adopted.
    if (!record || !record->pParams || record->UniqueRespIdentifier != id_) return PDU_ERR_INVALID_PARAMETERS;
    if (const uint32_t status = Check(*record)) return status;
    return UpdateFromRecord(*record);
}

// Each index must exist in the defining set and its value must pass that reference's InRange. An
// empty source therefore passes even without a defining set, while a single ComParam without one
// is refused.
uint32_t CURData::Check(const CComParamRefSet& source) const {
    return guarded([&]() -> uint32_t {
        for (const auto& [index, ref] : source.Refs()) {
            const CComParamRef* defining = defining_ ? defining_->GetRef(index) : nullptr;
            if (!defining || !defining->InRange(ref->GetValue())) return PDU_ERR_INVALID_PARAMETERS;
        }
        return PDU_STATUS_NOERROR;
    });
}

uint32_t CURData::Check(const CURDataItem& item) const {
    return guarded([&]() -> uint32_t {
        for (const auto& [index, value] : item.GetComParams()) {
            const CComParamRef* defining = defining_ ? defining_->GetRef(index) : nullptr;
            if (!defining || !defining->InRange(value)) return PDU_ERR_INVALID_PARAMETERS;
        }
        return PDU_STATUS_NOERROR;
    });
}

uint32_t CURData::Check(const PDU_ECU_UNIQUE_RESP_DATA& record) const {
    return guarded([&]() -> uint32_t {
        if (record.NumParamItems != 0 && !record.pParams) return PDU_ERR_INVALID_PARAMETERS;
        // Records carry ComParam ids while the sets are keyed by index, so the data model has to
        // translate before the lookup.
        const CData& model = ModelOf(data_);
        for (UNUM32 i = 0; i < record.NumParamItems; ++i) {
            const PDU_PARAM_ITEM& param = record.pParams[i];
            const CComParamRef* defining =
                defining_ ? defining_->GetRef(model.GetComParamIndex(param.ComParamId)) : nullptr;
            if (!defining || param.ItemType != PDU_IT_PARAM ||
                param.ComParamClass != defining->Definition().ParamClass())
                return PDU_ERR_INVALID_PARAMETERS;
            // The raw pointer is wrapped as a typed value so that InRange can judge it. If
            // building it throws, guarded turns that into 0x50.
            const CComParamData value(param.ComParamDataType, static_cast<const void*>(param.pComParamData));
            if (!defining->InRange(value)) return PDU_ERR_INVALID_PARAMETERS;
        }
        return PDU_STATUS_NOERROR;
    });
}

// Erases the ComParams whose index is not listed; an empty list clears the set. The iterator must
// be taken from erase, because the erased one is no longer valid.
void CURData::KeepOnly(const std::vector<uint32_t>& indexes) {
    auto& refs = params_.MutableRefs();
    for (auto it = refs.begin(); it != refs.end();) {
        if (std::find(indexes.begin(), indexes.end(), it->first) == indexes.end())
            it = refs.erase(it);
        else
            ++it;
    }
}

// Merges the source into params_. References already present stay the same objects and only take a
// value, so pointers to them remain usable; missing ones are cloned from the source.
uint32_t CURData::UpdateFromSet(const CComParamRefSet& source) {
    std::vector<uint32_t> kept;
    try {
        for (const auto& [index, ref] : source.Refs()) {
            if (!ref) continue;
            kept.push_back(index);
            if (CComParamRef* own = params_.GetRef(index))
                own->SetValue(ref->GetValue(), true);
            else
                params_.Insert(index, std::make_unique<CComParamRef>(*ref));
        }
    } catch (const std::bad_alloc&) {
        // This returns before KeepOnly, so no ComParam has been removed, though values handled
        // before the failure are already replaced.
        return PDU_ERR_FCT_FAILED;
    }
    KeepOnly(kept);
    return PDU_STATUS_NOERROR;
}

// Unlike a reference set, an item holds bare values, so a missing ComParam is cloned from the
// defining set to get its definition and then given the item's value. The callers run Check first,
// which makes a missing defining reference unexpected here.
uint32_t CURData::UpdateFromItem(const CURDataItem& item) {
    std::vector<uint32_t> kept;
    for (const auto& [index, value] : item.GetComParams()) {
        if (!params_.GetRef(index)) {
            const CComParamRef* defining = defining_ ? defining_->GetRef(index) : nullptr;
            if (!defining) return PDU_ERR_FCT_FAILED;
            params_.Insert(index, std::make_unique<CComParamRef>(*defining));
        }
        params_.GetRef(index)->SetValue(value, true);
        kept.push_back(index);
    }
    KeepOnly(kept);
    return PDU_STATUS_NOERROR;
}

// Same merge as for an item, after translating each id to an index. If two parameters share an
// index, the later value wins.
uint32_t CURData::UpdateFromRecord(const PDU_ECU_UNIQUE_RESP_DATA& record) {
    const CData& model = ModelOf(data_);
    std::vector<uint32_t> kept;
    for (UNUM32 i = 0; record.pParams && i < record.NumParamItems; ++i) {
        const PDU_PARAM_ITEM& param = record.pParams[i];
        const uint32_t index = model.GetComParamIndex(param.ComParamId);
        if (!params_.GetRef(index)) {
            const CComParamRef* defining = defining_ ? defining_->GetRef(index) : nullptr;
            if (!defining) return PDU_ERR_FCT_FAILED;
            params_.Insert(index, std::make_unique<CComParamRef>(*defining));
        }
        params_.GetRef(index)->SetValue(
            CComParamData(param.ComParamDataType, static_cast<const void*>(param.pComParamData)), true);
        kept.push_back(index);
    }
    KeepOnly(kept);
    return PDU_STATUS_NOERROR;
}

// Changes only a ComParam the entry already has; for another index it returns false and adds
// nothing.
bool CURData::SetComParam(uint32_t index, const CComParamData& value) {
    CComParamRef* ref = params_.GetRef(index);
    if (!ref) return false;
    ref->SetValue(value, true);
    return true;
}

void CURData::Fill(PDU_ECU_UNIQUE_RESP_DATA& record) const {
    record.UniqueRespIdentifier = id_;
    // The parentheses zero the array. Should a later GetComParam throw, the untouched items still
    // have null data pointers and FreeUniqueRespData can walk the whole array.
    record.pParams = params_.Size() ? new PDU_PARAM_ITEM[params_.Size()]() : nullptr;
    // The count is set before the items are filled, so that a cleanup after a failure reaches
    // those already built.
    record.NumParamItems = static_cast<UNUM32>(params_.Size());
    UNUM32 i = 0;
    for (const auto& [index, ref] : params_.Refs()) ref->GetComParam(&record.pParams[i++]);
}

uint32_t CURData::Export(PDU_ECU_UNIQUE_RESP_DATA** record) const {
    if (!record) return PDU_ERR_INVALID_PARAMETERS;
    auto* built = new (std::nothrow) PDU_ECU_UNIQUE_RESP_DATA{};
    if (!built) return PDU_ERR_FCT_FAILED;
    try {
        Fill(*built);
    } catch (const std::bad_alloc&) {
        // FreeUniqueRespData releases only what the record points to; the record itself needs its
        // own delete.
        FreeUniqueRespData(built);
        delete built;
        return PDU_ERR_FCT_FAILED;
    }
    *record = built;
    return PDU_STATUS_NOERROR;
}

// The link's set is both definition and source, so the template starts with the link's values.
// Without a link set the template is empty, and any incoming ComParam is then refused. The set is
// kept by pointer and must outlive the table.
CURTable::CURTable(const CComParamRefSet* linkSet, const CData* data)
    : template_(PDU_ID_UNDEF, linkSet, linkSet ? *linkSet : CComParamRefSet(), data) {}

CURTable::CURTable(const CURTable& other) : template_(other.template_) {
    if (const uint32_t status = UpdateFromTable(other)) throw static_cast<T_PDU_ERROR>(status);
}

CURTable::CURTable(const CURTableData& tableData, const CComParamRefSet* linkSet, const CData* data)
    : CURTable(linkSet, data) {
    if (const uint32_t status = UpdateFromTableData(tableData)) throw static_cast<T_PDU_ERROR>(status);
}

// Only the list of entries follows the other table; the template stays as it is.
CURTable& CURTable::operator=(const CURTable& other) {
    if (this == &other) return *this;
    if (const uint32_t status = UpdateFromTable(other)) throw static_cast<T_PDU_ERROR>(status);
    return *this;
}

CURTable& CURTable::operator=(const CURTableData& tableData) {
    if (const uint32_t status = UpdateFromTableData(tableData)) throw static_cast<T_PDU_ERROR>(status);
    return *this;
}

// The pointer stays valid while other entries are added or removed, since each entry is a separate
// heap object. It ends when its own entry is removed.
CURData* CURTable::GetEntry(uint32_t position) {
    return position < entries_.size() ? entries_[position].get() : &template_;
}

CURData* CURTable::FindEntry(uint32_t id) {
    for (const auto& entry : entries_)
        if (entry->Id() == id) return entry.get();
    return nullptr;
}

// The template's ComParams are passed twice, as defining set and as source, so a new entry starts
// with the template's current values. An identifier already in the list gives 1.
uint32_t CURTable::AddEntry(uint32_t id) {
    if (FindEntry(id)) return PDU_ERR_FCT_FAILED;
    entries_.push_back(std::make_unique<CURData>(id, EntrySet(), template_.GetComParams(), template_.Model()));
    return PDU_STATUS_NOERROR;
}

uint32_t CURTable::RemoveEntry(uint32_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->Id() == id; });
    if (it == entries_.end()) return PDU_ERR_FCT_FAILED;
    entries_.erase(it);
    return PDU_STATUS_NOERROR;
}

// An empty table counts as one row, the template, so a result of 1 does not tell an empty table
// from one with a single entry.
uint32_t CURTable::GetRowCount() const { return entries_.empty() ? 1 : static_cast<uint32_t>(entries_.size()); }

std::vector<uint32_t> CURTable::GetIds() const {
    if (entries_.empty()) return {template_.Id()};
    std::vector<uint32_t> ids;
    for (const auto& entry : entries_) ids.push_back(entry->Id());
    return ids;
}

uint32_t CURTable::SetAllModified() {
    for (const auto& entry : entries_) entry->MutableComParams().SetModified(true);
    return 0;
}

uint32_t CURTable::Export(PDU_UNIQUE_RESP_ID_TABLE_ITEM** item) const {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    // The type is set at creation because DestroyItem picks the release path by it. Null data and
    // a count of 0 let it clean up even when the array allocation below fails.
    auto* built = new (std::nothrow) PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, 0, nullptr};
    if (!built) return PDU_ERR_FCT_FAILED;
    try {
        const std::size_t count = entries_.empty() ? 1 : entries_.size();
        built->pUniqueData = new PDU_ECU_UNIQUE_RESP_DATA[count]();
        built->NumEntries = static_cast<UNUM32>(count);
        if (entries_.empty()) template_.Fill(built->pUniqueData[0]);
        for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->Fill(built->pUniqueData[i]);
    } catch (const std::bad_alloc&) {
        DestroyItem(reinterpret_cast<PDU_ITEM*>(built));
        return PDU_ERR_FCT_FAILED;
    }
    *item = built;
    return PDU_STATUS_NOERROR;
}

void CURTable::RemoveIdsNotIn(const std::vector<uint32_t>& ids) {
    std::erase_if(entries_, [&](const auto& e) { return std::find(ids.begin(), ids.end(), e->Id()) == ids.end(); });
}

uint32_t CURTable::Assign(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* item) {
    if (!item || item->ItemType != PDU_IT_UNIQUE_RESP_ID_TABLE) return PDU_ERR_INVALID_PARAMETERS;
    if (item->NumEntries != 0 && !item->pUniqueData) return PDU_ERR_INVALID_PARAMETERS;
    // Every record against the link's set first: nothing changes on a refusal.
    for (UNUM32 i = 0; i < item->NumEntries; ++i) {
        const PDU_ECU_UNIQUE_RESP_DATA& record = item->pUniqueData[i];
        // The template checks against the link's set. The null test is separate because Check lets
        // a null array with no parameters pass.
        if (!record.pParams || template_.Check(record) != 0) return PDU_ERR_INVALID_PARAMETERS;
    }
    std::vector<uint32_t> ids;
    for (UNUM32 i = 0; i < item->NumEntries; ++i) {
        const PDU_ECU_UNIQUE_RESP_DATA& record = item->pUniqueData[i];
        ids.push_back(record.UniqueRespIdentifier);
        if (CURData* entry = FindEntry(record.UniqueRespIdentifier)) {
            if (const uint32_t status = entry->Assign(&record)) return status;
        } else {
            entries_.push_back(std::make_unique<CURData>(EntrySet(), record, template_.Model()));
        }
    }
    RemoveIdsNotIn(ids);
    // Identifiers are unique in the list, so a count mismatch reveals duplicates. Records for 5, 5
    // and 7 leave two entries against NumEntries 3, which gives 1; by then the table has changed
    // and the second record for 5 has won. NumEntries 0 empties the table and succeeds.
    return item->NumEntries != entries_.size() ? PDU_ERR_FCT_FAILED : PDU_STATUS_NOERROR;
}

// Entries new to this table are built on its own EntrySet, and identifiers the other table lacks
// are removed. Surviving entries keep their place and new ones go to the end, so the order may
// differ from the other table's.
uint32_t CURTable::UpdateFromTable(const CURTable& other) {
    std::vector<uint32_t> ids;
    for (const auto& source : other.entries_) {
        ids.push_back(source->Id());
        if (CURData* entry = FindEntry(source->Id()))
            *entry = *source;
        else
            entries_.push_back(std::make_unique<CURData>(*source, EntrySet()));
    }
    RemoveIdsNotIn(ids);
    return entries_.size() != other.entries_.size() ? PDU_ERR_FCT_FAILED : PDU_STATUS_NOERROR;
}

uint32_t CURTable::UpdateFromTableData(const CURTableData& tableData) {
    // All items are checked before the first entry is touched, so a refusal here leaves the table
    // as it was.
    for (uint32_t i = 0; i < tableData.GetCount(); ++i)
        if (const uint32_t status = template_.Check(tableData.GetItem(i))) return status;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < tableData.GetCount(); ++i) {
        const CURDataItem& item = tableData.GetItem(i);
        ids.push_back(item.Id());
        if (CURData* entry = FindEntry(item.Id())) {
            if (const uint32_t status = entry->Assign(item)) return status;
        } else {
            entries_.push_back(std::make_unique<CURData>(EntrySet(), item, template_.Model()));
        }
    }
    RemoveIdsNotIn(ids);
    return tableData.GetCount() != entries_.size() ? PDU_ERR_FCT_FAILED : PDU_STATUS_NOERROR;
}
