#pragma once
// Developer mode, role letters and the start URL.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/CefCommandLine.h"
#include "platform/registry/Registry.h"

// Where the developer-gate value lives.
inline constexpr const char* DeveloperGateKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081";
inline constexpr const char* DeveloperGateValue = "Settings";
inline constexpr size_t DeveloperGateMaxBytes = 260;

// True when the registry value "Settings" opens the developer gate: its data (as the registry
// hands it to a reader: texts with their terminating zero) has the SHA-256 digest fixed at build
// time. Any failure means normal mode; whyNot then receives the reason (no registry file, a file
// that cannot be parsed, no such key or value, a value that does not match), never the value.
bool IsDeveloperMode(std::string* whyNot = nullptr);

// The data bytes of a registry value as a byte reader gets them.
std::vector<uint8_t> RegistryValueData(const vorm::registry::Value& value);
// True when data is 1 to DeveloperGateMaxBytes bytes long and its SHA-256 digest equals
// digestHex (64 hex digits, any case), compared in constant time.
bool DeveloperGateOpens(const std::vector<uint8_t>& data, const std::string& digestHex);

void SetRole(const std::string& role);
// The developer's "url" in developer mode, else the production or training server with the
// login hint of the role letters.
std::string GetStartUrl(CefRefPtr<CefCommandLine> commandLine);
// The same rules with the inputs given (tests).
std::string ComposeStartUrl(bool developerMode, const std::string& url, const std::string& role);
