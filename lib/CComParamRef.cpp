/*
 * Resolves ComParam values against shared definitions: a reference answers with its own value when
 * that has content and with the definition's default otherwise. Own limits likewise go before the
 * definition's. A modified flag marks a change that still has to be handed on; copying a reference
 * moves it to the copy, and the non-const getter clears it on returning an own value. Sets hand
 * changes on in bulk through Assign, which walks two sets in step and calls Update on each pair.
 * Update demands the same definition object on both sides, so the sets should come from one
 * another by Copy.
 */
#include "lib/CComParamRef.h"

#include <sstream>

#include "lib/CLog.h"

CComParamDef::CComParamDef(const XML_MDF_COMPARAM& element)
    : id_(element.id),
      paramClass_(element.paramClass),
      default_(element.dataType, element.GetDefaultValue()),
      minimum_(element.dataType, element.GetMinValue()),
      maximum_(element.dataType, element.GetMaxValue()),
      shortName_(element.shortName) {}

// DataType() reports the default's type alone, so the caller passes limits of that same type.
CComParamDef::CComParamDef(uint32_t id, uint32_t paramClass, CComParamData defaultValue, CComParamData minimum,
                           CComParamData maximum, std::string shortName)
    : id_(id),
      paramClass_(paramClass),
      default_(std::move(defaultValue)),
      minimum_(std::move(minimum)),
      maximum_(std::move(maximum)),
      shortName_(std::move(shortName)) {}

// The definition must not be null. The values read definition_, not the moved-from parameter, so
// definition_ has to stay the first member declared.
CComParamRef::CComParamRef(std::shared_ptr<const CComParamDef> definition, const char* value, const char* minimum,
                           const char* maximum)
    : definition_(std::move(definition)),
      value_(definition_->DataType(), value),
      minimum_(definition_->DataType(), minimum),
      maximum_(definition_->DataType(), maximum) {
    // An out-of-range text is only logged and stays in force, whereas SetValue can refuse one.
    if (value_.HasValue() && !InRange(value_)) CLOG(CLog::WARN, CLog::COMPARAM) << "Out of range: " << *this;
}

// Each call makes its own definition, so two references built from one element cannot update each
// other; copies can.
CComParamRef::CComParamRef(const XML_MDF_COMPARAM_REF& element)
    : CComParamRef(std::make_shared<const CComParamDef>(*element.comParam), element.GetValue(), element.GetMinValue(),
                   element.GetMaxValue()) {}

CComParamRef::CComParamRef(const CComParamRef& other)
    : definition_(other.definition_),
      value_(other.value_),
      minimum_(other.minimum_),
      maximum_(other.maximum_),
      modified_(other.modified_) {
    // The flag is mutable so that even a const source gives it up, and one change is not reported
    // by both objects.
    other.modified_ = false;
}

const CComParamData& CComParamRef::GetValue() {
    if (value_.HasValue()) {
        // Reading the default does not reach this line and leaves the flag set.
        modified_ = false;
        return value_;
    }
    return definition_->Default();
}

const CComParamData& CComParamRef::GetValue() const { return value_.HasValue() ? value_ : definition_->Default(); }

bool CComParamRef::InRange(const CComParamData& v) const {
    // Each limit falls back separately: with an own minimum of 10, no own maximum and a definition
    // of 0 to 50, the range is 10 to 50.
    const CComParamData& minimum = minimum_.HasValue() ? minimum_ : definition_->Minimum();
    const CComParamData& maximum = maximum_.HasValue() ? maximum_ : definition_->Maximum();
    bool result = true;
    if (minimum.HasValue() && minimum > v) result = false;
    if (maximum.HasValue() && maximum < v) result = false;
    const uint32_t type = v.DataType();
    if (type == PDU_PT_BYTEFIELD || type == PDU_PT_LONGFIELD || type == PDU_PT_STRUCTFIELD) {
        // The default's maximum length caps array values, 0 meaning no cap. With a cap of 12, a
        // field of maximum length 16 fails even if it holds 3 bytes.
        const uint32_t limit = definition_->Default().MaxLength();
        if (limit == 0) return result;
        if (v.MaxLength() > limit) result = false;
        if (type == PDU_PT_BYTEFIELD && v.Bytes().size() > limit) result = false;
        if (type == PDU_PT_LONGFIELD && v.Longs().size() > limit) result = false;
    }
    return result;
}

uint32_t CComParamRef::SetValue(const CComParamData& v, bool checkRange) {
    if (!v.HasValue()) return PDU_ERR_INVALID_PARAMETERS;
    if (v.DataType() != value_.DataType()) return PDU_ERR_INVALID_PARAMETERS;
    if (checkRange && !InRange(v)) return PDU_ERR_INVALID_PARAMETERS;
    // Setting an equal value succeeds without raising the flag, so nothing is handed on
    // needlessly.
    if (v == value_) return PDU_STATUS_NOERROR;
    value_ = v;
    modified_ = true;
    return PDU_STATUS_NOERROR;
}

uint32_t CComParamRef::GetComParam(PDU_PARAM_ITEM* item) const {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    item->ItemType = PDU_IT_PARAM;
    item->ComParamId = definition_->Id();
    item->ComParamDataType = static_cast<T_PDU_PT>(definition_->DataType());
    item->ComParamClass = static_cast<T_PDU_PC>(definition_->ParamClass());
    // The const getter runs here, so filling an item leaves the flag alone. The data may be null
    // although the status is 0.
    item->pComParamData = GetValue().CreateParamData();
    return PDU_STATUS_NOERROR;
}

uint32_t CComParamRef::GetComParam(PDU_PARAM_ITEM** item) const {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    // The smart pointer frees the item if filling it throws; *item is written only after success.
    auto created = std::make_unique<PDU_PARAM_ITEM>();
    GetComParam(created.get());
    *item = created.release();
    return PDU_STATUS_NOERROR;
}

void CComParamRef::Update(CComParamRef& source) {
    // Compares addresses, not contents.
    if (source.definition_.get() != definition_.get()) throw PDU_ERR_INVALID_PARAMETERS;
    if (!source.modified_) return;
    // This picks the clearing getter, so an own value counts as handed over even if the next check
    // rejects it.
    const CComParamData& value = source.GetValue();
    if (!value.HasValue() || value.DataType() != value_.DataType() || !InRange(value)) return;
    if (value != value_) {
        value_ = value;
        modified_ = true;
    }
}

std::ostream& operator<<(std::ostream& out, const CComParamRef& ref) {
    const char* name = ref.Definition().ShortName();
    return out << (name ? name : "") << " : " << ref.GetValue();
}

CComParamRefSet& CComParamRefSet::operator=(const CComParamRefSet& other) {
    const uint32_t status = Assign(other);
    if (status != 0) {
        CLOG(CLog::WARN, CLog::COMPARAM) << "";
        throw static_cast<T_PDU_ERROR>(status);
    }
    return *this;
}

uint32_t CComParamRefSet::Copy(const CComParamRefSet& source) {
    for (const auto& [key, ref] : source.refs_)
        if (!refs_.count(key)) refs_.emplace(key, std::make_unique<CComParamRef>(*ref));
    return 0;
}

uint32_t CComParamRefSet::Assign(const CComParamRefSet& source) {
    if (source.refs_.size() != refs_.size()) return PDU_ERR_INVALID_PARAMETERS;
    // Pairs are formed by position in key order and the keys are not compared. If Update throws,
    // the pairs before it stay updated.
    auto mine = refs_.begin();
    for (auto theirs = source.refs_.begin(); theirs != source.refs_.end(); ++theirs, ++mine)
        mine->second->Update(*theirs->second);
    return 0;
}

CComParamRef* CComParamRefSet::GetRef(uint32_t key) {
    const auto it = refs_.find(key);
    return it == refs_.end() ? nullptr : it->second.get();
}

const CComParamRef* CComParamRefSet::GetRef(uint32_t key) const {
    const auto it = refs_.find(key);
    return it == refs_.end() ? nullptr : it->second.get();
}

const CComParamData& CComParamRefSet::GetValue(uint32_t key) {
    CComParamRef* ref = GetRef(key);
    // An unknown key yields the set's empty value, valid as long as the set.
    return ref ? ref->GetValue() : empty_;
}

bool CComParamRefSet::IsModified() const {
    for (const auto& [key, ref] : refs_)
        if (ref->IsModified()) return true;
    return false;
}

uint32_t CComParamRefSet::SetModified(bool modified) {
    for (auto& [key, ref] : refs_) ref->SetModified(modified);
    return 0;
}

const CComParamRef* CComParamRefSet::FindByShortName(std::string name) const {
    for (const auto& [key, ref] : refs_) {
        const char* shortName = ref->Definition().ShortName();
        // The first exact match in key order wins; definitions without a short name are skipped,
        // so an empty name finds nothing.
        if (shortName && name == shortName) return ref.get();
    }
    return nullptr;
}
