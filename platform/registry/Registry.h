#pragma once
// Read-only registry. The registry is a text file in the registry-export format
// ("Windows Registry Editor Version 5.00", "[HKEY_LOCAL_MACHINE\...]" sections, "Name"="text",
// dword:, hex:, hex(2):, hex(7):; UTF-8, or UTF-16LE with a byte-order mark), named by
// $VORM_REGISTRY, else /etc/vorm/registry.reg. Key and value names compare without case.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorm::registry {

enum class ValueType { String, ExpandString, Dword, Qword, Binary, MultiString };

struct Value {
    ValueType type = ValueType::String;
    std::string text;                  // String and ExpandString (UTF-8, not expanded)
    uint64_t number = 0;               // Dword and Qword
    std::vector<uint8_t> bytes;        // Binary, and the raw bytes of every hex form
    std::vector<std::string> strings;  // MultiString
    // True when the file gave the value as hex bytes (hex:, hex(N):), so `bytes` is its whole data:
    // hex(1): with no bytes is a string without even its terminator, unlike the quoted "".
    bool hexForm = false;
};

// A missing file, key or value. what() names what was looked for.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registry file that cannot be parsed. what() names the file and the line.
class BadFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that exists but has another type than the getter reads. what() names key and value.
class WrongType : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file in use: $VORM_REGISTRY when set and not empty, else /etc/vorm/registry.reg.
std::filesystem::path registryFile();

// key: full path such as "HKEY_LOCAL_MACHINE\SOFTWARE\D-PDU API" (the short root "HKLM" is
// accepted too); name: the value name, "" for the key's default value. The file is read anew
// on each call, so tests may rewrite it.
std::optional<Value> find(std::string_view key, std::string_view name);
Value get(std::string_view key, std::string_view name);  // throws NotFound
// The typed getters throw NotFound, or WrongType for a value of another type.
std::string getString(std::string_view key, std::string_view name);  // String/ExpandString
uint32_t getDword(std::string_view key, std::string_view name);
std::vector<uint8_t> getBinary(std::string_view key, std::string_view name);
std::vector<std::string> getMultiString(std::string_view key, std::string_view name);
// Names of the values of a key, in file order (empty when the key is missing).
std::vector<std::string> valueNames(std::string_view key);

// The registry file read and parsed once, for many look-ups (platform/registry/Document.h);
// nullopt when the file is missing, BadFile when it cannot be read or parsed.
class Document;
std::optional<Document> loadDocument();

// Parses registry-export text (after decoding); the same rules as the file. For tests and tools.
std::optional<Value> findIn(const std::string& fileText, std::string_view key, std::string_view name);

}  // namespace vorm::registry
