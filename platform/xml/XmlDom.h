#pragma once
// Small readers for a parsed DOM: names, attributes, child elements and text as UTF-8.
// Element and attribute names given as UTF-8 compare with the node's local name when it has one
// (namespace-aware parse), else with its whole name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

namespace vorm::xml {

// UTF-16 text of the XML library to UTF-8; an unpaired surrogate becomes U+FFFD. Null gives "".
std::string toUtf8(const XMLCh* text);
std::string toUtf8(const XMLCh* text, std::size_t length);

// A UTF-8 text as a null-terminated XMLCh string, for calls into the XML library.
// Throws std::runtime_error on invalid UTF-8.
class XmlCh {
public:
    explicit XmlCh(std::string_view utf8);
    const XMLCh* get() const { return text_.c_str(); }
    operator const XMLCh*() const { return text_.c_str(); }

private:
    std::u16string text_;
};

// The local name of a node, or its whole name when it has no local name, as UTF-8.
std::string nodeName(const xercesc::DOMNode* node);

// True when node is an element named name.
bool isElement(const xercesc::DOMNode* node, std::string_view name);

// Value of the attribute, or nullopt when the element lacks it.
std::optional<std::string> attribute(const xercesc::DOMElement* element, std::string_view name);

// Value of the attribute, or fallback when the element lacks it.
std::string attributeOr(const xercesc::DOMElement* element, std::string_view name, std::string_view fallback);

// The element children in document order; with a name, only those of that name.
std::vector<const xercesc::DOMElement*> childElements(const xercesc::DOMElement* element);
std::vector<const xercesc::DOMElement*> childElements(const xercesc::DOMElement* element, std::string_view name);

// The first element child of that name, or null.
const xercesc::DOMElement* firstChildElement(const xercesc::DOMElement* element, std::string_view name);

// All text below the node (text and CDATA of every descendant), as UTF-8.
std::string textOf(const xercesc::DOMNode* node);

// Text of the first child element of that name, or nullopt when there is none.
std::optional<std::string> childText(const xercesc::DOMElement* element, std::string_view name);

}  // namespace vorm::xml
