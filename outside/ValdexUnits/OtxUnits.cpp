/*
 * Holds one specification and one selected group name for the whole process, both behind one
 * mutex. Initialise parses into a fresh object and then swaps the shared pointer. GetCountryGroups
 * copies that pointer under the lock and builds its list after releasing it, so long reads do not
 * hold up a replacement.
 */
#include "outside/ValdexUnits/OtxUnits.h"

#include <mutex>
#include <string>
#include <utility>

namespace OTX {
namespace {

// The specification in use and the selected group; the selection is always a group of the
// specification, or empty.
struct UnitState {
    std::mutex mutex;
    std::shared_ptr<const UnitSpecification> spec = std::make_shared<UnitSpecification>();
    std::string selected;
};

// Built on the first call; C++ makes that first construction thread-safe.
UnitState& state() {
    static UnitState instance;
    return instance;
}

std::shared_ptr<const UnitSpecification> currentSpecification() {
    UnitState& s = state();
    std::lock_guard lock(s.mutex);
    return s.spec;
}

}  // namespace

void Initialise(std::istream& in) {
    // Parsed completely before anything changes, so a broken file leaves the old state.
    std::shared_ptr<const UnitSpecification> spec = UnitSpecification::Parse(in);
    UnitState& s = state();
    std::lock_guard lock(s.mutex);
    // Check and swap share one lock, so no SetCountryGroup can slip between them and leave a name
    // the new specification lacks.
    if (!s.selected.empty() && spec->FindCountryGroup(s.selected) == nullptr) s.selected.clear();
    s.spec = std::move(spec);
}

COtxValue GetCountryGroups(const COtxValue& language) {
    const std::string& wanted = language.String();
    // This copy keeps the specification alive while the loop holds references into it, even if
    // Initialise swaps it meanwhile.
    const auto spec = currentSpecification();
    ValueList groups;
    groups.reserve(spec->CountryGroups().size());
    for (const auto& group : spec->CountryGroups()) {
        ValueList units;
        units.reserve(group.units.size());
        for (const auto& unit : group.units) units.push_back(COtxString(unit));
        ValueMap entry;
        entry.emplace(COtxString("name"), COtxString(group.name));
        entry.emplace(COtxString("displayName"), COtxString(group.displayName(wanted)));
        entry.emplace(COtxString("units"), COtxList(std::move(units)));
        groups.push_back(COtxMap(std::move(entry)));
    }
    return COtxList(std::move(groups));
}

COtxValue GetCountryGroup() {
    UnitState& s = state();
    std::lock_guard lock(s.mutex);
    return COtxString(s.selected);
}

void SetCountryGroup(const COtxValue& name) {
    const std::string& wanted = name.String();
    UnitState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.spec->FindCountryGroup(wanted) != nullptr) s.selected = wanted;
}

}  // namespace OTX
