/*
 * Turns DOM nodes and texts into the strings, numbers and codes that the element readers store.
 * Failures are not reported: a missing attribute gives an empty string, and text without digits or
 * an unknown name gives 0, so a caller cannot tell these from a real empty or zero value. The
 * XMLCh variants convert to UTF-8 and then follow the std::string versions.
 */
#include "lib/XmlAccess.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/xml/XmlDom.h"

// The row with the null name ends the search in TextLookupCode, so new rows go before it.
const XMLCode XMLDataTypeCodes[] = {{"PDU_PT_UNUM8", 0x101},     {"PDU_PT_SNUM8", 0x102},
                                    {"PDU_PT_UNUM16", 0x103},    {"PDU_PT_SNUM16", 0x104},
                                    {"PDU_PT_UNUM32", 0x105},    {"PDU_PT_SNUM32", 0x106},
                                    {"PDU_PT_BYTEFIELD", 0x107}, {"PDU_PT_STRUCTFIELD", 0x108},
                                    {"PDU_PT_LONGFIELD", 0x109}, {nullptr, 0}};

const XMLCode XMLParamClassCodes[] = {{"TIMING", 1},         {"INIT", 2},    {"COM", 3},
                                      {"ERRHDL", 4},         {"BUSTYPE", 5}, {"UNIQUE_ID", 6},
                                      {"TESTER_PRESENT", 7}, {nullptr, 0}};

std::string XMLGetAttribute(const xercesc::DOMNode* node, const char* name) {
    if (!node || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return "";
    try {
        return vorm::xml::attributeOr(static_cast<const xercesc::DOMElement*>(node), name, "");
    } catch (const std::exception&) {
        return "";
    }
}

std::string XMLGetIDREF(const xercesc::DOMNode* node) { return XMLGetAttribute(node, "IDREF"); }

uint32_t TextToNumber(const std::string& text) {
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // strtoull accepts a sign of its own, so without this check "+-5" would be read as a number.
    if (*p == '-' || *p == '+') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(p, &end, 0);
    if (end == p) return 0;
    // The unsigned conversion of a 32-bit platform: saturate, then negate.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-1" gives 0xFFFFFFFF and "-56" gives 0xFFFFFFC8. Values beyond
    // 32 bits have already returned, whatever their sign.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

uint32_t XMLToNumber(const XMLCh* text) { return text ? TextToNumber(vorm::xml::toUtf8(text)) : 0; }

uint32_t TextLookupCode(const XMLCode* table, const std::string& text) {
    // A null table has no rows and gives 0.
    for (const XMLCode* row = table; row && row->name; ++row)
        if (text == row->name) return row->code;
    return 0;
}

uint32_t XMLLookupCode(const XMLCode* table, const XMLCh* text) {
    return text ? TextLookupCode(table, vorm::xml::toUtf8(text)) : 0;
}

std::string XMLText(const xercesc::DOMNode* node) { return vorm::xml::textOf(node); }
