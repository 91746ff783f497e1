#pragma once
// Small DOM access functions shared by the description-file readers. Texts are UTF-8.
#include <cstdint>
#include <string>

#include <xercesc/dom/DOMNode.hpp>

// One row of a code table; a table ends with a row whose name is null.
struct XMLCode {
    const char* name;
    uint32_t code;
};

// Data type names "PDU_PT_UNUM8" .. "PDU_PT_LONGFIELD" -> 0x101 .. 0x109.
extern const XMLCode XMLDataTypeCodes[];
// Parameter class names "TIMING" .. "TESTER_PRESENT" -> 1 .. 7.
extern const XMLCode XMLParamClassCodes[];

// The attribute's value; "" when node is no element or lacks the attribute.
std::string XMLGetAttribute(const xercesc::DOMNode* node, const char* name);
// The attribute "IDREF".
std::string XMLGetIDREF(const xercesc::DOMNode* node);
// The text as a C unsigned number in base 0 ("0x" hex, leading "0" octal), read up to the first
// character that does not fit; no digits give 0, values beyond 32 bits 0xFFFFFFFF.
uint32_t XMLToNumber(const XMLCh* text);
uint32_t TextToNumber(const std::string& text);
// The code of the first name equal to the text (exact), or 0.
uint32_t XMLLookupCode(const XMLCode* table, const XMLCh* text);
uint32_t TextLookupCode(const XMLCode* table, const std::string& text);
// The whole text below the node, untrimmed.
std::string XMLText(const xercesc::DOMNode* node);
