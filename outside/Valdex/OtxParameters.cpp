/*
 * Looks up a member of a map value by key and returns it, its type checked on request. The
 * string-key forms wrap the key and hand it to the key-value forms, which find the member first
 * and check its type second, so a missing key and a wrong type end in different errors.
 */
#include "outside/Valdex/OtxParameters.h"

namespace {

// The member or nullptr; throws when map is not a map.
const COtxValue* findMember(const COtxValue& map, const COtxValue& key) {
    if (map.Type() != OTX::MapType)
        throw COtxException(OTX::ErrorParameterType, "Parameter \"" + key.ToString().String() +
                                                         "\" asked of a value of type " + OTX::TypeName(map.Type()) +
                                                         ", not of a Map");
    const auto& entries = map.Map();
    auto it = entries.find(key);
    // The pointer leads to the entry inside map, so it holds only while that map lives and keeps
    // the entry.
    return it == entries.end() ? nullptr : &it->second;
}

const COtxValue& checked(const COtxValue& member, const COtxValue& key, int type) {
    // EmptyType switches the check off, so it cannot be used to demand an empty member.
    if (type != OTX::EmptyType && member.Type() != type)
        throw COtxException(OTX::ErrorParameterType, "Parameter \"" + key.ToString().String() + "\" has type " +
                                                         OTX::TypeName(member.Type()) + ", expected " +
                                                         OTX::TypeName(type));
    return member;
}

}  // namespace

COtxValue OTX::GetParameter(const COtxValue& map, const COtxValue& key, int type) {
    const COtxValue* member = findMember(map, key);
    if (!member) throw COtxException(ErrorMissingParameter, "Missing parameter \"" + key.ToString().String() + "\"");
    return checked(*member, key, type);
}

COtxValue OTX::GetOptionalParameter(const COtxValue& map, const COtxValue& key, const COtxValue& fallback, int type) {
    const COtxValue* member = findMember(map, key);
    // The fallback is returned as it is, without a comparison of its type with type.
    return member ? checked(*member, key, type) : fallback;
}

COtxValue OTX::GetParameter(const COtxValue& map, const std::string& key, int type) {
    return GetParameter(map, COtxString(key), type);
}

COtxValue OTX::GetOptionalParameter(const COtxValue& map, const std::string& key, const COtxValue& fallback, int type) {
    return GetOptionalParameter(map, COtxString(key), fallback, type);
}
