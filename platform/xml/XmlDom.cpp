/*
 * Converts between UTF-8 and the XML library's UTF-16, and reads names, attributes, child elements
 * and text out of a DOM tree. A name to look for is converted once per call through XmlCh and
 * compared as UTF-16, so the nodes passed over need no conversion; only results are turned into
 * UTF-8. Returned element pointers point into the document and end with it. toUtf8(), isElement()
 * and textOf() accept null, while the other readers need a real node.
 */
#include "platform/xml/XmlDom.h"

#include "platform/text/Utf8.h"

#include <stdexcept>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/util/XMLString.hpp>

namespace vorm::xml {
namespace {

std::u16string fromUtf8(std::string_view in) {
    std::u16string out;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so one reservation is enough.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        // The high bits of the lead byte tell how many continuation bytes follow, and its low bits
        // start the code point. min is the smallest code point that needs this length.
        if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            throw std::runtime_error("Invalid UTF-8 text");
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + extra >= in.size()) throw std::runtime_error("Invalid UTF-8 text");
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) throw std::runtime_error("Invalid UTF-8 text");
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 80,
        // for example, decode to 0, which is below the min of 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::runtime_error("Invalid UTF-8 text");
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 here; its upper ten bits are 0x3D and its lower ten 0x200,
            // which gives the pair D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

bool nameMatches(const xercesc::DOMNode* node, const XMLCh* name) {
    const XMLCh* own = node->getLocalName();
    if (own == nullptr) own = node->getNodeName();
    return xercesc::XMLString::equals(own, name);
}

}  // namespace

std::string toUtf8(const XMLCh* text, std::size_t length) {
    std::string out;
    if (text == nullptr) return out;
    // length counts UTF-16 units, so this is exact for ASCII and only a lower bound for other
    // text.
    out.reserve(length);
    vorm::text::appendUtf16(out, length, [text](std::size_t i) -> char32_t { return text[i]; });
    return out;
}

std::string toUtf8(const XMLCh* text) {
    return text == nullptr ? std::string() : toUtf8(text, xercesc::XMLString::stringLen(text));
}

XmlCh::XmlCh(std::string_view utf8) : text_(fromUtf8(utf8)) {}

std::string nodeName(const xercesc::DOMNode* node) {
    const XMLCh* own = node->getLocalName();
    return toUtf8(own != nullptr ? own : node->getNodeName());
}

bool isElement(const xercesc::DOMNode* node, std::string_view name) {
    // The order matters: null is ruled out before the node is used, and name is converted only for
    // an element, so an invalid name throws only then.
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && nameMatches(node, XmlCh(name));
}

std::optional<std::string> attribute(const xercesc::DOMElement* element, std::string_view name) {
    const xercesc::DOMAttr* attr = element->getAttributeNode(XmlCh(name));
    if (attr == nullptr) return std::nullopt;
    return toUtf8(attr->getValue());
}

std::string attributeOr(const xercesc::DOMElement* element, std::string_view name, std::string_view fallback) {
    auto value = attribute(element, name);
    return value ? std::move(*value) : std::string(fallback);
}

std::vector<const xercesc::DOMElement*> childElements(const xercesc::DOMElement* element) {
    std::vector<const xercesc::DOMElement*> out;
    for (auto* child = element->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling())
        out.push_back(child);
    return out;
}

std::vector<const xercesc::DOMElement*> childElements(const xercesc::DOMElement* element, std::string_view name) {
    const XmlCh wanted(name);
    std::vector<const xercesc::DOMElement*> out;
    for (auto* child = element->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling())
        if (nameMatches(child, wanted)) out.push_back(child);
    return out;
}

const xercesc::DOMElement* firstChildElement(const xercesc::DOMElement* element, std::string_view name) {
    const XmlCh wanted(name);
    for (auto* child = element->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling())
        if (nameMatches(child, wanted)) return child;
    return nullptr;
}

std::string textOf(const xercesc::DOMNode* node) {
    // Walks the subtree without recursion; the node values are read in place (the library's own
    // getTextContent allocates from the document on every call).
    std::string out;
    if (node == nullptr) return out;
    const xercesc::DOMNode* current = node;
    // Pre-order walk: go down to the first child, else climb until a node has a next sibling. In
    // <a>x<b>y</b>z</a> the walk climbs from y to b and moves on to z, giving "xyz".
    while (current != nullptr) {
        const auto type = current->getNodeType();
        if (type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE)
            out += toUtf8(current->getNodeValue());
        // Only these node types are entered; comments and processing instructions add nothing to
        // the text.
        if (current->getFirstChild() != nullptr &&
            (type == xercesc::DOMNode::ELEMENT_NODE || type == xercesc::DOMNode::DOCUMENT_NODE ||
             type == xercesc::DOMNode::ENTITY_REFERENCE_NODE)) {
            current = current->getFirstChild();
            continue;
        }
        while (current != node && current->getNextSibling() == nullptr) current = current->getParentNode();
        // Back at the start node, the subtree is done; going on to its sibling would collect text
        // from outside it. A start node without children also ends here.
        if (current == node) break;
        current = current->getNextSibling();
    }
    return out;
}

std::optional<std::string> childText(const xercesc::DOMElement* element, std::string_view name) {
    const auto* child = firstChildElement(element, name);
    if (child == nullptr) return std::nullopt;
    return textOf(child);
}

}  // namespace vorm::xml
