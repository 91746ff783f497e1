/*
 * Works out which page the client opens first. GetStartUrl copies the role that SetRole stored,
 * asks IsDeveloperMode whether the gate value's bytes hash to the built-in digest, and hands the
 * results to ComposeStartUrl, which keeps no state. The role is shared behind a mutex and must be
 * set before GetStartUrl is called to have any effect on the result.
 */
#include "NativeClient/common/DeveloperMode.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "NativeClient/common/BuildSettings.h"

namespace {

std::mutex roleLock;
std::string currentRole;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The digest is taken over exactly these bytes, so a change of layout would shut out values that
// match today. The text "ab" gives 61 62 00, and the strings "a" and "b" give 61 00 62 00 00.
std::vector<uint8_t> RegistryValueData(const vorm::registry::Value& value) {
    using vorm::registry::ValueType;
    std::vector<uint8_t> data;
    auto appendText = [&data](const std::string& text) {
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    };
    switch (value.type) {
        case ValueType::String:
        case ValueType::ExpandString:
            appendText(value.text);
            break;
        case ValueType::Dword:
        case ValueType::Qword:
            // Lowest byte first, whatever the machine's own order: a Dword of 1 gives 01 00 00 00.
            for (int i = 0; i < (value.type == ValueType::Dword ? 4 : 8); ++i)
                data.push_back(static_cast<uint8_t>(value.number >> (8 * i)));
            break;
        case ValueType::MultiString:
            for (const auto& text : value.strings) appendText(text);
            data.push_back(0);
            break;
        case ValueType::Binary:
            data = value.bytes;
            break;
    }
    return data;
}

bool DeveloperGateOpens(const std::vector<uint8_t>& data, const std::string& digestHex) {
    // The length check also keeps the gate closed when the build has no digest.
    if (data.empty() || data.size() > DeveloperGateMaxBytes || digestHex.size() != 64) return false;
    uint8_t expected[32];
    for (size_t i = 0; i < 32; ++i) {
        const int high = hexDigit(digestHex[2 * i]);
        const int low = hexDigit(digestHex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the high half: "8f" gives 8 * 16 + 15 = 143.
        expected[i] = static_cast<uint8_t>(high << 4 | low);
    }
    uint8_t actual[32];
    gsize length = sizeof actual;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, data.data(), static_cast<gssize>(data.size()));
    // length goes in as the buffer's size and comes back as the number of bytes written.
    g_checksum_get_digest(checksum, actual, &length);
    g_checksum_free(checksum);
    if (length != sizeof actual) return false;
    uint8_t difference = 0;
    // Collects the differences of all bytes without stopping at the first, so the time taken does
    // not tell how many match.
    for (size_t i = 0; i < 32; ++i) difference |= static_cast<uint8_t>(actual[i] ^ expected[i]);
    return difference == 0;
}

bool IsDeveloperMode(std::string* whyNot) {
    std::string reason;
    try {
        // Names the missing file, key or value, or the line of a file that cannot be read.
        const auto value = vorm::registry::get(DeveloperGateKey, DeveloperGateValue);
        if (DeveloperGateOpens(RegistryValueData(value), BuildSettings::DeveloperGateDigest())) return true;
        reason = BuildSettings::DeveloperGateDigest().empty()
                     ? "this build has no developer digest"
                     : std::string("the value \"") + DeveloperGateValue + "\" in " + DeveloperGateKey +
                           " does not match the developer digest";
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (whyNot) *whyNot = reason;
    return false;
}

void SetRole(const std::string& role) {
    std::lock_guard guard(roleLock);
    currentRole = role;
}

// Each letter may stand anywhere in the role and in either case. "T" chooses the training server
// and is independent of the login hint; the first customer letter wins when both are present. A
// developer URL replaces all of this, but an empty one falls through to the role rules.
std::string ComposeStartUrl(bool developerMode, const std::string& url, const std::string& role) {
    std::string start = developerMode ? url : std::string();
    if (!start.empty()) return start;
    std::string upper = role;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.empty()) return BuildSettings::ProductionServerUrl();
    const bool first = upper.find(BuildSettings::FirstCustomerRoleLetter()) != std::string::npos;
    const bool second = !first && upper.find(BuildSettings::SecondCustomerRoleLetter()) != std::string::npos;
    start = upper.find('T') != std::string::npos ? BuildSettings::TrainingServerUrl()
                                                 : BuildSettings::ProductionServerUrl();
    // The hint is appended with "?", so the configured server URLs must not have a query of their
    // own.
    if (first)
        start += "?kc_idp_hint=oidc";
    else if (second)
        start += "?kc_idp_hint=saml";
    return start;
}

std::string GetStartUrl(CefRefPtr<CefCommandLine> commandLine) {
    std::string role;
    {
        // The lock covers only the copy and is not held while the registry is read.
        std::lock_guard guard(roleLock);
        role = currentRole;
    }
    const bool developer = IsDeveloperMode();
    // Outside developer mode the "url" switch is not even read.
    const std::string url = developer && commandLine ? std::string(commandLine->GetSwitchValue("url")) : std::string();
    return ComposeStartUrl(developer, url, role);
}
