#pragma once
// The process-wide unit specification of the value library and the selected country group.
//
// Before the first successful Initialise the specification is empty. Before any selection, and
// after Initialise with a specification that lacks the selected group, the selection is the
// empty string. All functions may be called from any thread; readers work on the specification
// they found, so a replacement never changes a result half-way.
#include <istream>

#include "outside/Valdex/COtxValue.h"
#include "outside/ValdexUnits/UnitSpecification.h"

namespace OTX {

// Reads a unit specification from in (see UnitSpecification.h) and makes it the process's one.
// Throws std::runtime_error when it cannot be read; the specification in use stays as it was.
// The selected group stays selected when the new specification has a group of that name.
void Initialise(std::istream& in);

// All country groups, in file order, as a list of maps:
//   {"name": group name, "displayName": name for language, "units": list of unit names}
// language is a string value ("" for the default names); another type throws COtxException.
COtxValue GetCountryGroups(const COtxValue& language);

// The selected group's name as a string value; "" when none is selected.
COtxValue GetCountryGroup();

// Selects the group named by name (a string value; another type throws COtxException). A name
// that the specification lacks leaves the selection as it was.
void SetCountryGroup(const COtxValue& name);

}  // namespace OTX
