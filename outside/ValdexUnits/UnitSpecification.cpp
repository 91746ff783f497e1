/*
 * Turns an XML text into an immutable specification and answers look-ups on it. Parse runs the XML
 * parser, then hands the document to a one-use Reader that fills the two lists and stops at the
 * first fault by throwing. The Reader collects unit names as it goes and checks each group's units
 * against them, so the units have to be read before a group that uses them. XML faults and content
 * faults both leave Parse as std::runtime_error with the same prefix.
 */
#include "outside/ValdexUnits/UnitSpecification.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "platform/text/Ascii.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

namespace OTX {
namespace {

using vorm::text::equalsNoCase;
using xercesc::DOMElement;

const std::string kInvalid = "Invalid unit specification: ";

// Without a separator find_first_of gives npos and substr keeps the whole text: "de-AT" gives
// "de", "fr" stays "fr".
std::string_view primaryLanguage(std::string_view language) { return language.substr(0, language.find_first_of("-_")); }

// Text of whitespace alone gives an empty string; the early return matters because substr(npos)
// would throw std::out_of_range.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads one unit specification document; a fault names the path of the element at fault.
class Reader {
public:
    void read(const DOMElement* root, std::vector<UnitSpecification::Unit>& units,
              std::vector<UnitSpecification::CountryGroup>& groups) {
        if (!vorm::xml::isElement(root, "UnitSpec")) fail(root, "the document element is not UnitSpec");
        bool seenUnits = false, seenGroups = false;
        for (const DOMElement* section : vorm::xml::childElements(root)) {
            if (vorm::xml::isElement(section, "Units") && !seenUnits) {
                seenUnits = true;
                for (const DOMElement* e : vorm::xml::childElements(section)) units.push_back(unit(e));
            } else if (vorm::xml::isElement(section, "CountryGroups") && !seenGroups) {
                seenGroups = true;
                for (const DOMElement* e : vorm::xml::childElements(section)) groups.push_back(group(e));
            } else {
                // A second Units or CountryGroups section also ends here, because the seen flags
                // are part of the conditions above.
                unexpected(section);
            }
        }
    }

private:
    UnitSpecification::Unit unit(const DOMElement* e) {
        UnitSpecification::Unit unit;
        unit.name = uniqueName(e, "Unit", "unit", unitNames_);
        unit.factor = number(e, "factor", 1.0);
        unit.offset = number(e, "offset", 0.0);
        // A factor of 0 would map every value to the offset and could not be inverted. The
        // comparison also catches -0.
        if (unit.factor == 0.0) fail(e, "unit \"" + unit.name + "\" has the factor 0");
        return unit;
    }

    UnitSpecification::CountryGroup group(const DOMElement* e) {
        UnitSpecification::CountryGroup group;
        group.name = uniqueName(e, "CountryGroup", "country group", groupNames_);
        std::set<std::string> used;
        for (const DOMElement* child : vorm::xml::childElements(e)) {
            if (vorm::xml::isElement(child, "DisplayName")) {
                // A missing lang becomes "", the mark of the default name, so the loop below also
                // finds a second default. Only the text is trimmed, not the language.
                UnitSpecification::DisplayName display{vorm::xml::attributeOr(child, "lang", ""),
                                                       trimmed(vorm::xml::textOf(child))};
                for (const auto& other : group.displayNames)
                    if (equalsNoCase(other.language, display.language))
                        fail(child, "country group \"" + group.name + "\" has two display names for language \"" +
                                        display.language + "\"");
                group.displayNames.push_back(std::move(display));
            } else if (vorm::xml::isElement(child, "UseUnit")) {
                std::string unit = name(child);
                if (!unitNames_.count(unit))
                    fail(child, "country group \"" + group.name + "\" uses the unknown unit \"" + unit + "\"");
                if (!used.insert(unit).second)
                    fail(child, "country group \"" + group.name + "\" uses unit \"" + unit + "\" twice");
                // Moved only now, since the checks and their messages above still need the string.
                group.units.push_back(std::move(unit));
            } else {
                unexpected(child);
            }
        }
        return group;
    }

    // The name of e, an element called element whose name is new among names.
    std::string uniqueName(const DOMElement* e, std::string_view element, const std::string& kind,
                           std::set<std::string>& names) const {
        if (!vorm::xml::isElement(e, element)) unexpected(e);
        std::string result = name(e);
        // The insert both tests and records the name, in whichever set the caller passed.
        if (!names.insert(result).second) fail(e, kind + " \"" + result + "\" is defined twice");
        return result;
    }

    std::string name(const DOMElement* e) const {
        auto value = vorm::xml::attribute(e, "name");
        // Only an empty name is refused; a name with spaces is kept as written.
        if (!value || value->empty()) fail(e, vorm::xml::nodeName(e) + " without a name");
        return *value;
    }

    double number(const DOMElement* e, std::string_view attribute, double fallback) const {
        const auto text = vorm::xml::attribute(e, attribute);
        // An absent attribute takes the fallback, but one that is present and blank is an error
        // below.
        if (!text) return fallback;
        const std::string value = trimmed(*text);
        double result = 0;
        const char* end = value.data() + value.size();
        // from_chars ignores the locale and stops at the first character it cannot use. For "1,5"
        // it stops at the comma, so ptr differs from end; "1e400" sets ec; "nan" parses and is
        // caught by isfinite.
        const auto [ptr, ec] = std::from_chars(value.data(), end, result);
        if (value.empty() || ec != std::errc() || ptr != end || !std::isfinite(result))
            fail(e, "bad " + std::string(attribute) + " \"" + *text + "\"");
        return result;
    }

    [[noreturn]] void unexpected(const DOMElement* e) const { fail(e, "unexpected element " + vorm::xml::nodeName(e)); }

    [[noreturn]] void fail(const DOMElement* e, const std::string& message) const {
        // The DOM keeps no line numbers; the element's path locates the fault instead.
        std::string path;
        // Climbs from the element to the root, putting each step in front. Ancestors show their
        // name in brackets, but e itself does not: a bad UseUnit in group G gives
        // "UnitSpec/CountryGroups/CountryGroup[G]/UseUnit".
        for (const xercesc::DOMNode* n = e; n != nullptr && n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
             n = n->getParentNode()) {
            std::string step = vorm::xml::nodeName(n);
            if (auto named = vorm::xml::attribute(static_cast<const DOMElement*>(n), "name"); named && n != e)
                step += "[" + *named + "]";
            path = path.empty() ? step : step + "/" + path;
        }
        throw std::runtime_error(kInvalid + path + ": " + message);
    }

    std::set<std::string> unitNames_;
    std::set<std::string> groupNames_;
};

}  // namespace

// Each pass covers the whole list before the next weaker rule starts, so an exact match late in
// the file beats a primary-language match early on. The reference points into this group and lives
// only as long as it does.
const std::string& UnitSpecification::CountryGroup::displayName(std::string_view language) const {
    for (const auto& d : displayNames)
        if (!language.empty() && equalsNoCase(d.language, language)) return d.text;
    // Both sides are cut to the primary language, so "de_AT" finds "de-DE". Empty languages are
    // skipped, or the default name could match here.
    for (const auto& d : displayNames)
        if (!language.empty() && !d.language.empty() &&
            equalsNoCase(primaryLanguage(d.language), primaryLanguage(language)))
            return d.text;
    for (const auto& d : displayNames)
        if (d.language.empty()) return d.text;
    return displayNames.empty() ? name : displayNames.front().text;
}

std::shared_ptr<const UnitSpecification> UnitSpecification::Parse(std::istream& in) {
    vorm::xml::XmlLimits limits;
    // 16 MiB of input; the nesting limit below is ample for a format whose deepest elements sit at
    // level 4.
    limits.maxBytes = 16u * 1024 * 1024;
    limits.maxDepth = 16;
    auto spec = std::make_shared<UnitSpecification>();
    try {
        const vorm::xml::XmlDocument document = vorm::xml::XmlParser(limits).parseStream(in);
        // Filled through the non-const pointer before anyone else sees it; if the Reader throws,
        // the half-filled object is dropped.
        Reader().read(document.root(), spec->units_, spec->groups_);
    } catch (const vorm::xml::XmlError& e) {
        if (e.line() == 0) throw std::runtime_error(kInvalid + e.message());
        throw std::runtime_error(kInvalid + "line " + std::to_string(e.line()) + ", column " +
                                 std::to_string(e.column()) + ": " + e.message());
    }
    return spec;
}

// Compares exactly, with case. The pointer leads into units_, so the caller must keep the
// specification alive while using it.
const UnitSpecification::Unit* UnitSpecification::FindUnit(std::string_view name) const {
    for (const auto& unit : units_)
        if (unit.name == name) return &unit;
    return nullptr;
}

const UnitSpecification::CountryGroup* UnitSpecification::FindCountryGroup(std::string_view name) const {
    for (const auto& group : groups_)
        if (group.name == name) return &group;
    return nullptr;
}

}  // namespace OTX
