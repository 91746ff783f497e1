/*
 * Reads the policy values that pick a client certificate and tests whether one applies to a
 * server. The values come from the registry as JSON texts; ReadCertificatePolicy takes the URL
 * pattern and the issuer name out of one, and UrlPatternMatches compares such a pattern with a
 * host and port. Registry errors end in an empty list, an unusable value in false with a reason.
 */
#include "NativeClient/browser/CertificatePolicy.h"

#include <algorithm>
#include <cctype>

#include "outside/Valdex/OtxJson.h"
#include "platform/registry/Registry.h"

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The text member key of a map value; nullptr when absent or of another type.
const COtxValue* member(const COtxValue& map, const char* key) {
    // Lets lookups follow parsed input of any shape: a text or number where a map is expected ends
    // in nullptr.
    if (map.Type() != OTX::MapType) return nullptr;
    const auto& entries = map.Map();
    auto it = entries.find(COtxValue(COtxString(key)));
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace

std::string ClientCertificatePolicyKey(bool wow64) {
    return wow64 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls"
                 : "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
}

bool IsWow64() { return false; }

std::vector<std::string> ReadRegistryValues(const std::string& key) {
    std::vector<std::string> values;
    try {
        for (const auto& name : vorm::registry::valueNames(key)) {
            const auto value = vorm::registry::find(key, name);
            if (value && (value->type == vorm::registry::ValueType::String ||
                          value->type == vorm::registry::ValueType::ExpandString))
                values.push_back(value->text);
        }
    } catch (const std::exception&) {
        // A failure halfway drops the values already collected, so the caller gets the whole list
        // or nothing.
        values.clear();
    }
    return values;
}

bool UrlPatternMatches(const std::string& pattern, const std::string& host, int port) {
    std::string rest;
    for (const char* scheme : {"http://", "https://"})
        if (pattern.rfind(scheme, 0) == 0) rest = pattern.substr(std::string(scheme).size());
    if (rest.empty() || host.empty()) return false;
    if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        const std::string path = rest.substr(slash);
        if (path != "/" && path != "/*") return false;
        rest.erase(slash);
    }
    if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        // At most five digits keep std::stoi within int. A pattern without a port skips this test
        // and matches every port.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(digits) != port)
            return false;
        rest.erase(colon);
    }
    const std::string name = lower(host);
    if (rest.rfind("[*.]", 0) == 0) {
        const std::string domain = lower(rest.substr(4));
        if (domain.empty()) return false;
        return name == domain ||
               (name.size() > domain.size() && name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
                name[name.size() - domain.size() - 1] == '.');
    }
    return name == lower(rest);
}

bool ReadCertificatePolicy(const std::string& value, std::string& pattern, std::string& issuerCommonName,
                           std::string& why) {
    COtxValue policy;
    if (!OTX::FromJSON(value.c_str(), policy)) {
        why = "not JSON: " + std::string(policy.what());
        return false;
    }
    const COtxValue* text = member(policy, "pattern");
    if (!text || text->Type() != OTX::StringType) {
        why = "no \"pattern\" text";
        return false;
    }
    const COtxValue* filter = member(policy, "filter");
    const COtxValue* issuer = filter ? member(*filter, "ISSUER") : nullptr;
    const COtxValue* commonName = issuer ? member(*issuer, "CN") : nullptr;
    if (!commonName || commonName->Type() != OTX::StringType) {
        why = "no issuer \"CN\" text in its filter";
        return false;
    }
    // Both outputs are written only after every check, so a false return leaves them as they were.
    pattern = text->String();
    issuerCommonName = commonName->String();
    return true;
}
