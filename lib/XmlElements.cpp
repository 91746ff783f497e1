/*
 * Builds the module and cable description objects from DOM elements. Each constructor walks the
 * direct children of its node, copies texts and numbers, and resolves IDREFs in the maps of the
 * set it is given. Since this happens during construction, referenced elements must already be in
 * their maps: COMPARAMs before protocols and bus types, these and the pin types before resources,
 * resources and IO_CTRLs before module types, and DLC types before cables. An unresolved reference
 * is no error; it leaves a null pointer or is left out of its list.
 */
#include "lib/XmlElements.h"

#include <xercesc/dom/DOMElement.hpp>

#include "lib/CLog.h"
#include "platform/xml/XmlDom.h"

namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// The child elements of node (none for a null or non-element node).
std::vector<const DOMElement*> children(const DOMNode* node) {
    if (!node || node->getNodeType() != DOMNode::ELEMENT_NODE) return {};
    return vorm::xml::childElements(static_cast<const DOMElement*>(node));
}

bool named(const DOMElement* element, const char* name) { return vorm::xml::nodeName(element) == name; }

// The number of the first child element of that name; 0 when there is none.
uint32_t childNumber(const DOMElement* element, const char* name) {
    // The first match decides, even when its text holds no digits and so gives 0.
    for (const DOMElement* child : children(element))
        if (named(child, name)) return TextToNumber(XMLText(child));
    return 0;
}

const DOMElement* firstChild(const DOMElement* element, const char* name) {
    for (const DOMElement* child : children(element))
        if (named(child, name)) return child;
    return nullptr;
}

}  // namespace

XML_BASE::XML_BASE(const DOMNode* node) {
    eid = XMLGetAttribute(node, "EID");
    // A repeated child overwrites the earlier one, so the last counts.
    for (const DOMElement* child : children(node)) {
        if (named(child, "ID"))
            id = TextToNumber(XMLText(child));
        else if (named(child, "SHORT_NAME"))
            shortName = XMLText(child);
        else if (named(child, "DESCRIPTION"))
            description = XMLText(child);
    }
}

void XML_BASE::dumpStructure(const char* kind) const {
    // XML_BASE is polymorphic, so typeid names the derived class of the element, not XML_BASE.
    CLOG_STATEMENT(CLog::DEBUG1, CLog::DATA, CLog::ClassOrigin(typeid(*this)))
        << "Parsed " << kind << ", EID: " << eid << ", ID: " << id << ", Short Name: " << shortName
        << ", Description: " << (description.empty() ? "<NULL>" : description);
}

XML_MDF_COMPARAM::XML_MDF_COMPARAM(const DOMNode* node) : XML_BASE(node) {
    for (const DOMElement* child : children(node)) {
        // An unknown type or class name gives code 0. The default and limits stay as text here,
        // unchecked against the data type.
        if (named(child, "DATA_TYPE"))
            dataType = TextLookupCode(XMLDataTypeCodes, XMLText(child));
        else if (named(child, "CLASS"))
            paramClass = TextLookupCode(XMLParamClassCodes, XMLText(child));
        else if (named(child, "DEFAULT_VALUE"))
            defaultValue = XMLText(child);
        else if (named(child, "MIN_VALUE"))
            minValue = XMLText(child);
        else if (named(child, "MAX_VALUE"))
            maxValue = XMLText(child);
    }
}

XML_MDF_COMPARAM_REF::XML_MDF_COMPARAM_REF(const XML_MDF_COMPARAM* comParam, const DOMNode* node) : comParam(comParam) {
    // An absent child leaves its text empty and its getter null; the parameter's own default and
    // limits are not copied in.
    for (const DOMElement* child : children(node)) {
        if (named(child, "DEFAULT_VALUE"))
            value = XMLText(child);
        else if (named(child, "MIN_VALUE"))
            minValue = XMLText(child);
        else if (named(child, "MAX_VALUE"))
            maxValue = XMLText(child);
    }
}

XML_MDF_PROTOCOL::XML_MDF_PROTOCOL(const XML_MDF& mdf, const DOMNode* node) : XML_BASE(node) {
    for (const DOMElement* child : children(node)) {
        if (!named(child, "COMPARAM_REF")) continue;
        // The IDREF sits on the inner COMPARAM, while the overriding values are its siblings. So
        // target serves the lookup and child goes to the constructor.
        const DOMElement* target = firstChild(child, "COMPARAM");
        if (const XML_MDF_COMPARAM* comParam = target ? FindByIDREF(mdf.comParams, target) : nullptr)
            comParamRefs.push_back(std::make_unique<XML_MDF_COMPARAM_REF>(comParam, child));
    }
}

XML_MDF_RESOURCE::XML_MDF_RESOURCE(const XML_MDF& mdf, const DOMNode* node) : XML_BASE(node) {
    for (const DOMElement* child : children(node)) {
        // The pin number is in a child with the same name as this element, one level down. A pin
        // without a resolved PINTYPE is kept with a null type.
        if (named(child, "PIN_ON_MODULE")) {
            const DOMElement* type = firstChild(child, "PINTYPE");
            pins.emplace_back(childNumber(child, "PIN_ON_MODULE"), type ? FindByIDREF(mdf.pinTypes, type) : nullptr);
        } else if (named(child, "BUSTYPE")) {
            busType = FindByIDREF(mdf.busTypes, child);
        } else if (named(child, "PROTOCOL")) {
            protocol = FindByIDREF(mdf.protocols, child);
        }
    }
}

XML_MDF_MODULETYPE::XML_MDF_MODULETYPE(const XML_MDF& mdf, const DOMNode* node) : XML_BASE(node) {
    for (const DOMElement* child : children(node)) {
        if (named(child, "RESOURCE_CONFLICT_GROUP")) {
            XML_MDF_RESOURCE_CONFLICT_GROUP group;
            // These RESOURCE elements go to the group only; the module type's own list takes just
            // its direct children. A group is kept even when none of its references resolve.
            for (const DOMElement* part : children(child)) {
                if (named(part, "DESCRIPTION"))
                    group.description = XMLText(part);
                else if (named(part, "RESOURCE"))
                    AppendByIDREF(mdf.resources, part, group.resources);
            }
            conflictGroups.push_back(std::move(group));
        } else if (named(child, "IO_CTRL")) {
            AppendByIDREF(mdf.ioCtls, child, ioCtls);
        } else if (named(child, "RESOURCE")) {
            AppendByIDREF(mdf.resources, child, resources);
        }
    }
}

XML_CDF_CABLE::XML_CDF_CABLE(const XML_CDF& cdf, const DOMNode* node) : XML_BASE(node) {
    for (const DOMElement* child : children(node)) {
        if (named(child, "MAPPING")) {
            // A missing pin element gives 0 in the pair; the pair itself is still added.
            mapping.emplace_back(childNumber(child, "PIN_ON_DLC"), childNumber(child, "PIN_ON_MODULE"));
        } else if (named(child, "CABLE_IDENTIFICATION")) {
            for (const DOMElement* part : children(child)) {
                // Replaces the id that XML_BASE took from an ID child. InsertById uses id as the
                // key, so CABLE_ID, when present, decides where the cable is stored.
                if (named(part, "CABLE_ID"))
                    id = TextToNumber(XMLText(part));
                else if (named(part, "CABLE_ID_PIN"))
                    idPins.emplace_back(childNumber(part, "PIN_ON_MODULE"), childNumber(part, "RESISTANCE_TO_GROUND"));
            }
        } else if (named(child, "DLCTYPE")) {
            dlcType = FindByIDREF(cdf.dlcTypes, child);
        }
    }
}
