#pragma once
// Element objects of the module description file (MDF) and cable description file (CDF), and the
// description set that owns them. References between elements (IDREF attributes) are resolved
// into plain pointers into the same set, valid while the set lives. An empty IDREF never
// matches.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOMNode.hpp>

#include "lib/XmlAccess.h"

class XML_BASE {
public:
    explicit XML_BASE(const xercesc::DOMNode* node);
    virtual ~XML_BASE() = default;

    // Null when the text is empty.
    const char* GetShortName() const { return shortName.empty() ? nullptr : shortName.c_str(); }
    const char* GetDescription() const { return description.empty() ? nullptr : description.c_str(); }
    // One DEBUG1 line "Parsed <kind>, EID: ..., ID: ..., Short Name: ..., Description: ...".
    void dumpStructure(const char* kind) const;

    std::string shortName;
    std::string description;
    std::string eid;
    uint32_t id = 0;
};

class XML_MDF_COMPARAM : public XML_BASE {
public:
    explicit XML_MDF_COMPARAM(const xercesc::DOMNode* node);
    const char* GetDefaultValue() const { return textOrNull(defaultValue); }
    const char* GetMinValue() const { return textOrNull(minValue); }
    const char* GetMaxValue() const { return textOrNull(maxValue); }
    static const char* textOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

    std::string defaultValue;
    std::string minValue;
    std::string maxValue;
    uint32_t paramClass = 0;
    uint32_t dataType = 0;
};

class XML_MDF_COMPARAM_REF {
public:
    XML_MDF_COMPARAM_REF(const XML_MDF_COMPARAM* comParam, const xercesc::DOMNode* node);
    const char* GetValue() const { return XML_MDF_COMPARAM::textOrNull(value); }
    const char* GetMinValue() const { return XML_MDF_COMPARAM::textOrNull(minValue); }
    const char* GetMaxValue() const { return XML_MDF_COMPARAM::textOrNull(maxValue); }

    std::string value;
    std::string minValue;
    std::string maxValue;
    const XML_MDF_COMPARAM* comParam;
};

struct XML_MDF;
struct XML_CDF;

// A protocol; bus types are read into the same class.
class XML_MDF_PROTOCOL : public XML_BASE {
public:
    XML_MDF_PROTOCOL(const XML_MDF& mdf, const xercesc::DOMNode* node);
    std::vector<std::unique_ptr<XML_MDF_COMPARAM_REF>> comParamRefs;
};

class XML_MDF_RESOURCE : public XML_BASE {
public:
    XML_MDF_RESOURCE(const XML_MDF& mdf, const xercesc::DOMNode* node);
    std::vector<std::pair<uint32_t, const XML_BASE*>> pins;
    const XML_MDF_PROTOCOL* busType = nullptr;
    const XML_MDF_PROTOCOL* protocol = nullptr;
};

struct XML_MDF_RESOURCE_CONFLICT_GROUP {
    std::string description;
    std::vector<const XML_MDF_RESOURCE*> resources;
};

class XML_MDF_MODULETYPE : public XML_BASE {
public:
    XML_MDF_MODULETYPE(const XML_MDF& mdf, const xercesc::DOMNode* node);
    std::vector<XML_MDF_RESOURCE_CONFLICT_GROUP> conflictGroups;
    std::vector<const XML_BASE*> ioCtls;
    std::vector<const XML_MDF_RESOURCE*> resources;
};

class XML_CDF_CABLE : public XML_BASE {
public:
    XML_CDF_CABLE(const XML_CDF& cdf, const xercesc::DOMNode* node);
    const XML_BASE* dlcType = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> idPins;   // (pin on module, resistance to ground)
    std::vector<std::pair<uint32_t, uint32_t>> mapping;  // (pin on DLC, pin on module)
};

template <class T>
using XmlByEid = std::map<std::string, std::unique_ptr<T>>;
template <class T>
using XmlById = std::map<uint32_t, std::unique_ptr<T>>;

struct XML_CDF {
    XmlByEid<XML_BASE> dlcTypes;
    XmlById<XML_CDF_CABLE> cables;
};

struct XML_MDF {
    XmlByEid<XML_BASE> pinTypes;
    XmlById<XML_MDF_MODULETYPE> moduleTypes;
    XmlByEid<XML_MDF_RESOURCE> resources;
    XmlByEid<XML_MDF_PROTOCOL> protocols;
    XmlByEid<XML_MDF_PROTOCOL> busTypes;
    XmlByEid<XML_BASE> ioCtls;
    XmlByEid<XML_MDF_COMPARAM> comParams;
    XmlById<XML_BASE> errorCodes;
};

// The parsed content of one implementation's cable and module description files.
struct XML_DESCRIPTIONS {
    XML_CDF cdf;
    XML_MDF mdf;
};

// The element the node's IDREF names, or null (also for an empty IDREF).
template <class T>
const T* FindByIDREF(const XmlByEid<T>& map, const xercesc::DOMNode* node) {
    const std::string idref = XMLGetIDREF(node);
    if (idref.empty()) return nullptr;
    const auto it = map.find(idref);
    return it == map.end() ? nullptr : it->second.get();
}
// Appends the element the node's IDREF names when there is one.
template <class T, class U>
void AppendByIDREF(const XmlByEid<T>& map, const xercesc::DOMNode* node, std::vector<const U*>& out) {
    if (const T* found = FindByIDREF(map, node)) out.push_back(found);
}

// Inserts under the element's EID (or ID) unless the key is taken; a dropped duplicate is freed.
template <class T, class U>
void InsertByEid(XmlByEid<T>& map, std::unique_ptr<U> element) {
    std::string key = element->eid;
    map.try_emplace(std::move(key), std::move(element));
}
template <class T, class U>
void InsertById(XmlById<T>& map, std::unique_ptr<U> element) {
    const uint32_t key = element->id;
    map.try_emplace(key, std::move(element));
}
