#pragma once
// An OTX unit specification, parsed once and never changed afterwards.
//
// File format ("UnitSpec.xml", UTF-8 or any encoding declared in the XML header):
//
//   <UnitSpec>
//     <Units>
//       <Unit name="m"/>                                  factor 1, offset 0
//       <Unit name="km" factor="1000"/>
//       <Unit name="degC" factor="1" offset="273.15"/>     value in base = value * factor + offset
//     </Units>
//     <CountryGroups>
//       <CountryGroup name="EU">
//         <DisplayName>Europe</DisplayName>                without lang: the default name
//         <DisplayName lang="de">Europa</DisplayName>
//         <UseUnit name="km"/>                             units this group shows values in
//         <UseUnit name="degC"/>
//       </CountryGroup>
//     </CountryGroups>
//   </UnitSpec>
//
// Rules: element names compare by local name (a namespace may be declared); the order of the
// elements is the order of the lists below; both sections are optional. Names are not empty and
// unique within units and within country groups; factor and offset are decimal numbers
// (default 1 and 0), factor not 0; UseUnit names a unit of the file, at most once per group; a
// group has at most one DisplayName per language (lang compares without case) and one default.
// Whitespace around display names is dropped. Any other element, a missing or bad attribute, or
// XML that does not parse makes the whole file invalid. The file is read through the suite's
// XML helper: no DTD or external entity is loaded.
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace OTX {

class UnitSpecification {
public:
    struct Unit {
        std::string name;
        double factor = 1.0;
        double offset = 0.0;
    };
    struct DisplayName {
        std::string language;  // empty: the default name
        std::string text;
    };
    struct CountryGroup {
        std::string name;
        std::vector<DisplayName> displayNames;
        std::vector<std::string> units;

        // The name to show for language: the one of that language (without case), else one of
        // the same primary language ("de" for "de-AT", and the other way round), else the default
        // name, else the first one, else the group's name.
        const std::string& displayName(std::string_view language) const;
    };

    // An empty specification: no units, no country groups.
    UnitSpecification() = default;

    // Reads a whole specification. Throws std::runtime_error "Invalid unit specification: "
    // followed by the line and column of an XML fault, or by the path of the element at fault
    // (as "UnitSpec/CountryGroups/CountryGroup[EU]/UseUnit"), and what is wrong.
    static std::shared_ptr<const UnitSpecification> Parse(std::istream& in);

    const std::vector<Unit>& Units() const { return units_; }
    const std::vector<CountryGroup>& CountryGroups() const { return groups_; }
    const Unit* FindUnit(std::string_view name) const;
    const CountryGroup* FindCountryGroup(std::string_view name) const;

private:
    std::vector<Unit> units_;
    std::vector<CountryGroup> groups_;
};

}  // namespace OTX
