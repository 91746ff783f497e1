#pragma once
// Members of map values by key (parameter maps have string keys). type is an OTX::ValueType code; 0 takes any type.
// Failures throw COtxException: ErrorMissingParameter for a key the map lacks,
// ErrorParameterType for a member of another type or a value that is not a map.
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace OTX {

COtxValue GetParameter(const COtxValue& map, const std::string& key, int type);
// The member, or fallback when the map lacks the key; a member of another type still throws.
COtxValue GetOptionalParameter(const COtxValue& map, const std::string& key, const COtxValue& fallback, int type);
// The same with a key value made once by the caller.
COtxValue GetParameter(const COtxValue& map, const COtxValue& key, int type);
COtxValue GetOptionalParameter(const COtxValue& map, const COtxValue& key, const COtxValue& fallback, int type);

}  // namespace OTX
