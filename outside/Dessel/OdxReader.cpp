/*
 * Turns an ODX XML document into the plain service model that the diagnostic communication
 * executes. The element tree is walked twice: first to index elements by ID, then to read the
 * layers, whose services refer to requests, responses and data objects through those IDs. A
 * construct outside the supported subset raises Unsupported, which is caught per service and
 * stored as text, so one such service does not stop the others from loading. Positions and lengths
 * are bounded while reading, which lets later sums go unchecked.
 */
#include "outside/Dessel/OdxReader.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>

#include <xercesc/dom/DOMAttr.hpp>

#include "platform/text/Trim.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

namespace Dessel {

namespace {

using xercesc::DOMElement;
using namespace vorm::xml;
using vorm::text::trimmed;

// A type of its own, so that readService can tell a construct it may record from other errors,
// which pass through and end the reading.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Layer groups of a container, from the least to the most specific.
struct LayerGroup {
    const char* group;
    const char* layer;
    int rank;
};
// The rank decides which definition of a service name wins. The row order matters as well:
// services of a container are appended group by group in this order, and among equal ranks the
// first one appended is used.
constexpr LayerGroup LayerGroups[] = {
    {"PROTOCOLS", "PROTOCOL", 0},
    {"ECU-SHARED-DATAS", "ECU-SHARED-DATA", 0},
    {"FUNCTIONAL-GROUPS", "FUNCTIONAL-GROUP", 1},
    {"BASE-VARIANTS", "BASE-VARIANT", 2},
    {"ECU-VARIANTS", "ECU-VARIANT", 3},
};

// xsi:type without a namespace prefix.
std::string typeOf(const DOMElement* element) {
    static const XmlCh instanceNamespace("http://www.w3.org/2001/XMLSchema-instance");
    static const XmlCh typeName("type");
    const xercesc::DOMAttr* attr = element->getAttributeNodeNS(instanceNamespace, typeName);
    // The fallback reads the attribute by its literal name when the lookup by namespace finds
    // nothing. A value such as "x:VALUE" is then cut to "VALUE".
    const std::string type = attr ? toUtf8(attr->getValue()) : attributeOr(element, "xsi:type", "");
    const auto colon = type.find(':');
    return colon == std::string::npos ? type : type.substr(colon + 1);
}

std::string shortName(const DOMElement* element) { return trimmed(childText(element, "SHORT-NAME").value_or("")); }

// The longest message a document may describe. Every number read stays below eight times this,
// so that positions and lengths add up without overflow.
constexpr std::size_t MaxMessageBytes = std::size_t{1} << 20;

// A missing child gives an empty result and leaves the choice to the caller, while a child with
// unusable text throws. Signs, fractions and an empty text are all rejected.
std::optional<std::size_t> number(const DOMElement* element, const char* child) {
    const auto text = childText(element, child);
    if (!text) return std::nullopt;
    const std::string value = trimmed(*text);
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // On overflow from_chars still moves past all the digits, so the syntax test below works for
    // such a number too and it is reported as too large, not as malformed.
    const bool tooLarge = error == std::errc::result_out_of_range;
    if ((error != std::errc() && !tooLarge) || end != value.data() + value.size() || value.empty())
        throw Unsupported(std::string(child) + " \"" + value + "\" is not a number");
    // The factor 8 is there because BIT-LENGTH is read through here as well: 1048576 bytes are
    // 8388608 bits.
    if (tooLarge || n > MaxMessageBytes * 8) throw Unsupported(std::string(child) + " " + value + " is too large");
    return n;
}

// Holds pointers into the XML tree, so the parsed document must outlive the reader. Indexing is
// finished in the constructor because a reference may point to an element that comes later in the
// document.
class Reader {
public:
    explicit Reader(const DOMElement* root) { index(root); }

    OdxDocument read(const DOMElement* root) {
        OdxDocument document;
        bool container = false;
        for (const DOMElement* dlc : childElements(root, "DIAG-LAYER-CONTAINER")) {
            container = true;
            for (const LayerGroup& group : LayerGroups) {
                for (const DOMElement* groupElement : childElements(dlc, group.group))
                    for (const DOMElement* layer : childElements(groupElement, group.layer))
                        readLayer(layer, group.rank, document);
            }
        }
        // Only a missing container is an error; one without services gives an empty document.
        if (!container) throw std::runtime_error("Not an ODX diagnostic document: no DIAG-LAYER-CONTAINER");
        return document;
    }

private:
    void index(const DOMElement* element) {
        // If an ID occurs twice, emplace keeps the first element and references lead there.
        if (const auto id = attribute(element, "ID")) ids_.emplace(*id, element);
        for (const DOMElement* child : childElements(element)) index(child);
    }

    // A null reference is passed through as null, so each caller decides whether the reference is
    // mandatory. A reference that is present but leads nowhere is always Unsupported.
    const DOMElement* resolve(const DOMElement* ref) const {
        if (!ref) return nullptr;
        const auto id = attribute(ref, "ID-REF");
        if (!id) throw Unsupported(nodeName(ref) + " without ID-REF");
        const auto found = ids_.find(*id);
        if (found == ids_.end()) throw Unsupported(nodeName(ref) + " to unknown ID " + *id);
        return found->second;
    }

    void readLayer(const DOMElement* layer, int rank, OdxDocument& document) {
        for (const DOMElement* comms : childElements(layer, "DIAG-COMMS")) {
            for (const DOMElement* service : childElements(comms, "DIAG-SERVICE")) {
                OdxService entry;
                entry.shortName = shortName(service);
                entry.layerRank = rank;
                readService(service, entry);
                // The entry is added even if reading it failed. Its name stays listed, and
                // executing it reports the reason instead of an unknown service.
                document.services.push_back(std::move(entry));
            }
        }
    }

    void readService(const DOMElement* service, OdxService& entry) {
        try {
            const DOMElement* request = resolve(firstChildElement(service, "REQUEST-REF"));
            if (!request) throw Unsupported("no REQUEST-REF");
            entry.request = readMessage(request);
            // A service may have no positive response; its answer is then returned undecoded. Of
            // several references only the first is followed.
            if (const DOMElement* refs = firstChildElement(service, "POS-RESPONSE-REFS"))
                if (const DOMElement* response = resolve(firstChildElement(refs, "POS-RESPONSE-REF")))
                    entry.positiveResponse = readMessage(response);
        } catch (const Unsupported& e) {
            entry.unsupported = std::string("service ") + entry.shortName + ": " + e.what();
        }
    }

    OdxMessage readMessage(const DOMElement* message) {
        OdxMessage result;
        const std::string name = shortName(message);
        // Empty once a parameter runs to the end of the message, since no following start can be
        // derived from it.
        std::optional<std::size_t> next = 0;  // where a parameter without BYTE-POSITION starts
        for (const DOMElement* params : childElements(message, "PARAMS")) {
            for (const DOMElement* param : childElements(params, "PARAM")) {
                OdxParam p;
                p.shortName = shortName(param);
                try {
                    // Must run before the position checks, which need the length and the request
                    // position it sets.
                    readParam(param, p);
                    const auto position = number(param, "BYTE-POSITION");
                    // An explicit position is still accepted after a parameter of open length;
                    // only a derived one is impossible.
                    if (!position && !next) throw Unsupported("no BYTE-POSITION after a parameter of open length");
                    p.bytePosition = position ? *position : *next;
                    if (const auto bit = number(param, "BIT-POSITION"); bit && *bit != 0)
                        throw Unsupported("BIT-POSITION " + std::to_string(*bit));
                    const std::size_t length = p.type.byteLength;
                    // Each operand is at most 8388608, so the sums cannot overflow. Kinds other
                    // than matching parameters keep request position 0, for which the second test
                    // asks no more than the first.
                    if (p.bytePosition + length > MaxMessageBytes || p.requestBytePosition + length > MaxMessageBytes)
                        throw Unsupported("the parameter ends beyond byte " + std::to_string(MaxMessageBytes));
                } catch (const Unsupported& e) {
                    // Adds the message and parameter to the reason; readService puts the service
                    // name in front.
                    throw Unsupported("message " + name + ", parameter " + p.shortName + ": " + e.what());
                }
                // Continues behind this parameter, not behind the furthest one so far: position 1
                // and length 2 give 3, even if an earlier parameter reached byte 10.
                next = p.type.toEnd ? std::nullopt : std::optional<std::size_t>(p.bytePosition + p.type.byteLength);
                result.params.push_back(std::move(p));
            }
        }
        return result;
    }

    void readParam(const DOMElement* param, OdxParam& p) {
        const std::string type = typeOf(param);
        if (type == "CODED-CONST") {
            p.kind = OdxParam::Kind::CodedConst;
            p.codedValue = trimmed(childText(param, "CODED-VALUE").value_or(""));
            p.type = readCodedType(firstChildElement(param, "DIAG-CODED-TYPE"));
        } else if (type == "VALUE") {
            p.kind = OdxParam::Kind::Value;
            const DOMElement* dop = resolve(firstChildElement(param, "DOP-REF"));
            if (!dop) throw Unsupported("VALUE without DOP-REF");
            // Only the coded type is taken from the data object, so values are given and returned
            // in their coded form.
            p.type = readCodedType(firstChildElement(dop, "DIAG-CODED-TYPE"));
            // Without this element the default stays unset, and a request then requires the caller
            // to supply the value.
            if (const auto value = childText(param, "PHYSICAL-DEFAULT-VALUE")) p.defaultValue = trimmed(*value);
        } else if (type == "MATCHING-REQUEST-PARAM") {
            p.kind = OdxParam::Kind::MatchingRequest;
            p.requestBytePosition = number(param, "REQUEST-BYTE-POS").value_or(0);
            // Treated as raw bytes because the parameter is compared with part of the request,
            // whatever the meaning of those bytes.
            p.type.base = CodedType::Base::ByteField;
            p.type.byteLength = number(param, "BYTE-LENGTH").value_or(0);
        } else if (type == "RESERVED") {
            p.kind = OdxParam::Kind::Reserved;
            const std::size_t bits = number(param, "BIT-LENGTH").value_or(0);
            // Messages are handled in whole bytes: 16 bits become 2 bytes, while 12 bits or a
            // missing length make the service unsupported.
            if (bits == 0 || bits % 8) throw Unsupported("BIT-LENGTH " + std::to_string(bits));
            p.type.base = CodedType::Base::ByteField;
            p.type.byteLength = bits / 8;
        } else {
            throw Unsupported("type " + (type.empty() ? std::string("(none)") : type) + " is not supported");
        }
    }

    // Shared by constants and values. Together the checks ensure that a number has 1 to 8 bytes
    // and that only texts and byte fields may be open-ended, which the coding functions rely on.
    CodedType readCodedType(const DOMElement* coded) {
        if (!coded) throw Unsupported("no DIAG-CODED-TYPE");
        CodedType t;
        const std::string base = attributeOr(coded, "BASE-DATA-TYPE", "");
        if (base == "A_UINT32")
            t.base = CodedType::Base::Unsigned;
        else if (base == "A_INT32")
            t.base = CodedType::Base::Signed;
        else if (base == "A_ASCIISTRING")
            t.base = CodedType::Base::Ascii;
        else if (base == "A_UTF8STRING")
            t.base = CodedType::Base::Utf8;
        else if (base == "A_BYTEFIELD")
            t.base = CodedType::Base::ByteField;
        else
            throw Unsupported("BASE-DATA-TYPE \"" + base + "\" is not supported");
        // A missing attribute means the high byte comes first.
        t.highLowByteOrder = attributeOr(coded, "IS-HIGHLOW-BYTE-ORDER", "true") != "false";
        const std::string kind = typeOf(coded);
        const bool numeric = t.base == CodedType::Base::Unsigned || t.base == CodedType::Base::Signed;
        if (kind == "STANDARD-LENGTH-TYPE") {
            const std::size_t bits = number(coded, "BIT-LENGTH").value_or(0);
            if (bits == 0 || bits % 8) throw Unsupported("BIT-LENGTH " + std::to_string(bits) + " is not whole bytes");
            if (numeric && bits > 64) throw Unsupported("BIT-LENGTH " + std::to_string(bits) + " of a number");
            t.byteLength = bits / 8;
        } else if (kind == "MIN-MAX-LENGTH-TYPE" && attributeOr(coded, "TERMINATION", "") == "END-OF-PDU") {
            // A number is coded in 1 to 8 bytes; the rest of a message may be none or more.
            if (numeric) throw Unsupported("MIN-MAX-LENGTH-TYPE of a number is not supported");
            // The byte length stays 0 here, so the limit check in readMessage tests the start
            // position alone.
            t.toEnd = true;
        } else {
            throw Unsupported("DIAG-CODED-TYPE " + (kind.empty() ? std::string("(none)") : kind) + " is not supported");
        }
        return t;
    }

    // Elements by ID; the pointers belong to the XML document, not to this map.
    std::map<std::string, const DOMElement*> ids_;
};

}  // namespace

// The XML document lives until the return, long enough for the reader's pointers. The result holds
// copied strings and numbers only, so nothing in it refers to the tree.
OdxDocument readOdx(std::istream& odx) {
    const vorm::xml::XmlDocument document = vorm::xml::XmlParser().parseStream(odx, "ODX");
    Reader reader(document.root());
    return reader.read(document.root());
}

}  // namespace Dessel
