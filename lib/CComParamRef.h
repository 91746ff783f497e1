#pragma once
// ComParams as the module description declares them (CComParamDef) and as a protocol or link uses
// them (CComParamRef: own value, minimum and maximum, each possibly empty, and a modified flag),
// and a set of references keyed by ComParam index (CComParamRefSet).
// A reference shares its definition with its copies (shared ownership), so a definition made for
// one reference lives as long as any reference to it.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "lib/CComParamData.h"
#include "lib/XmlElements.h"

class CComParamDef {
public:
    // Values parsed from the element's texts with its data type; a parse error passes on.
    explicit CComParamDef(const XML_MDF_COMPARAM& element);
    CComParamDef(uint32_t id, uint32_t paramClass, CComParamData defaultValue, CComParamData minimum,
                 CComParamData maximum, std::string shortName);

    uint32_t Id() const { return id_; }
    uint32_t ParamClass() const { return paramClass_; }
    uint32_t DataType() const { return default_.DataType(); }
    const CComParamData& Default() const { return default_; }
    const CComParamData& Minimum() const { return minimum_; }
    const CComParamData& Maximum() const { return maximum_; }
    // Null when the definition has no short name.
    const char* ShortName() const { return shortName_.empty() ? nullptr : shortName_.c_str(); }

private:
    uint32_t id_;
    uint32_t paramClass_;
    CComParamData default_;
    CComParamData minimum_;
    CComParamData maximum_;
    std::string shortName_;
};

class CComParamRef {
public:
    // Own values parsed with the definition's data type (null texts give empty values); modified.
    CComParamRef(std::shared_ptr<const CComParamDef> definition, const char* value, const char* minimum,
                 const char* maximum);
    // A new definition from the referenced COMPARAM, own values from the reference's texts.
    explicit CComParamRef(const XML_MDF_COMPARAM_REF& element);
    // Shares the definition; the modified flag moves from the source to the copy.
    CComParamRef(const CComParamRef& other);
    CComParamRef& operator=(const CComParamRef&) = delete;

    // The own value when it holds content (clearing the modified flag), else the default.
    const CComParamData& GetValue();
    const CComParamData& GetValue() const;
    // 0, or 0x50 for a value without content, of another type, or out of range when checked.
    uint32_t SetValue(const CComParamData& value, bool checkRange);
    bool InRange(const CComParamData& value) const;
    // Fills *item (0x50 for null); the caller frees the parameter data with FreeParamData.
    uint32_t GetComParam(PDU_PARAM_ITEM* item) const;
    // A new item at *item (0x50 for null); the caller frees it with DestroyItem.
    uint32_t GetComParam(PDU_PARAM_ITEM** item) const;
    // Takes the source's value when it is modified; throws 0x50 for another definition.
    void Update(CComParamRef& source);
    bool IsModified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    const CComParamDef& Definition() const { return *definition_; }
    const std::shared_ptr<const CComParamDef>& SharedDefinition() const { return definition_; }
    const CComParamData& OwnValue() const { return value_; }
    const CComParamData& OwnMinimum() const { return minimum_; }
    const CComParamData& OwnMaximum() const { return maximum_; }

private:
    std::shared_ptr<const CComParamDef> definition_;
    CComParamData value_;
    CComParamData minimum_;
    CComParamData maximum_;
    mutable bool modified_ = true;
};

// "<short name> : <current value>"; a definition without short name prints an empty name.
std::ostream& operator<<(std::ostream& out, const CComParamRef& ref);

class CComParamRefSet {
public:
    using Map = std::map<uint32_t, std::unique_ptr<CComParamRef>>;

    CComParamRefSet() = default;
    CComParamRefSet(const CComParamRefSet& other) { Copy(other); }
    explicit CComParamRefSet(const CComParamRefSet* other) {
        if (other) Copy(*other);
    }
    // Updates every reference from the source's at the same position; throws on failure.
    CComParamRefSet& operator=(const CComParamRefSet& other);

    void Clear() { refs_.clear(); }
    // Copies of the source's references under keys not yet present (flags move); returns 0.
    uint32_t Copy(const CComParamRefSet& source);
    // 0x50 for sets of different sizes; else each reference updated in key order, 0.
    uint32_t Assign(const CComParamRefSet& source);
    // Takes ownership; replaces a reference held under the key.
    void Insert(uint32_t key, std::unique_ptr<CComParamRef> ref) { refs_[key] = std::move(ref); }
    void Erase(uint32_t key) { refs_.erase(key); }
    Map& MutableRefs() { return refs_; }

    CComParamRef* GetRef(uint32_t key);
    const CComParamRef* GetRef(uint32_t key) const;
    const CComParamData& GetValue(uint32_t key);
    bool IsModified() const;
    uint32_t SetModified(bool modified);
    const CComParamRef* FindByShortName(std::string name) const;

    const Map& Refs() const { return refs_; }
    std::size_t Size() const { return refs_.size(); }

private:
    Map refs_;
    CComParamData empty_;
};
