#pragma once
// The machine's policy for choosing a client certificate: every value of the policy key is one
// JSON object, {"pattern":"https://[*.]example.com:443","filter":{"ISSUER":{"CN":"Issuing CA"}}}.
// A pattern is matched whole: "http://" or "https://", then an exact host or "[*.]" and a domain
// (the domain itself and every host below it), an optional ":port", an optional "/" or "/*".
#include <string>
#include <vector>

// The key by the WOW64 probe: "...\Policies\..." when true, "...\WOW6432Node\Policies\..." when
// false (always on Linux).
std::string ClientCertificatePolicyKey(bool wow64);
bool IsWow64();

// The data of every value of key as text, in registry order (values that are not texts are
// skipped); empty when the key is missing or the registry cannot be read.
std::vector<std::string> ReadRegistryValues(const std::string& key);

// Whether the pattern (the policy's "pattern") applies to host and port.
bool UrlPatternMatches(const std::string& pattern, const std::string& host, int port);

// The policy value's pattern and issuer CN; false (with why) when the value is no JSON object or
// lacks a text "pattern" or a text filter.ISSUER.CN.
bool ReadCertificatePolicy(const std::string& value, std::string& pattern, std::string& issuerCommonName,
                           std::string& why);
