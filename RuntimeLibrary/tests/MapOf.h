#pragma once
// Map values for requests and expected answers, written as pairs of key text and value.
#include <initializer_list>
#include <utility>

#include "outside/Valdex/COtxValue.h"

namespace vormtest {

using MapEntries = std::initializer_list<std::pair<const char*, COtxValue>>;

// base with the entries set in it (a later pair wins over an earlier one and over base); a base
// that is no map counts as an empty one.
inline COtxValue withEntries(COtxValue base, MapEntries entries) {
    if (base.Type() != OTX::MapType) base = COtxMap();
    for (const auto& [key, value] : entries) base.Map()[COtxString(key)] = value;
    return base;
}

// A map value of the entries.
inline COtxValue mapOf(MapEntries entries) { return withEntries(COtxMap(), entries); }

}  // namespace vormtest
