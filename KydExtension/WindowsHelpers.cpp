/*
 * Turns values from the platform's installer and registry modules, and lists of names, into plain
 * strings that callers can pass on. Registry reads take the longest path: a typed value is first
 * flattened to the bytes of its stored form, then measured against a fixed limit, then cut at the
 * first NUL. Each failure on that path is raised as a sentence looked up by code in the table
 * below, so a code added to a throw also needs a row there, or the exception's text is empty.
 */
#include "KydExtension/WindowsHelpers.h"

#include <algorithm>
#include <stdexcept>

#include "outside/Valdex/Valdex.h"
#include "platform/installer/InstalledProduct.h"
#include "platform/registry/Registry.h"

namespace kyd {

namespace {

// Counts terminators too: a String of 511 characters makes 512 bytes and fits, one of 512 makes
// 513 and fails with code 234.
constexpr std::size_t RegistryBufferSize = 512;

// The sentences of the codes that the suite's stand-ins report.
const std::map<unsigned long, std::string> SystemSentences{
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {31, "A device attached to the system is not functioning."},
    {87, "The parameter is incorrect."},
    {234, "More data is available."},
};

// The bytes a registry read would give for the value.
std::string valueBytes(const vorm::registry::Value& value) {
    using vorm::registry::ValueType;
    switch (value.type) {
        case ValueType::String:
        case ValueType::ExpandString:
            return value.text + '\0';
        case ValueType::Dword:
        case ValueType::Qword: {
            std::string bytes;
            const int size = value.type == ValueType::Dword ? 4 : 8;
            // Lowest byte first. A Dword of 0x4241 becomes 0x41, 0x42, 0, 0, which
            // ReadRegistryString then returns as "AB"; a number whose lowest byte is 0 reads as
            // "".
            for (int i = 0; i < size; ++i) bytes += static_cast<char>((value.number >> (8 * i)) & 0xff);
            return bytes;
        }
        case ValueType::MultiString: {
            std::string bytes;
            for (const std::string& s : value.strings) bytes += s + '\0';
            // The extra NUL closes the list, so an empty list still gives one byte.
            // ReadRegistryString stops at the first NUL and so returns just the first string.
            return bytes + '\0';
        }
        default:
            return std::string(value.bytes.begin(), value.bytes.end());
    }
}

}  // namespace

std::string JsonArrayOfStrings(const std::list<std::string>& names, const std::vector<std::string>& table) {
    // Only the size of table matters here; its texts are neither compared with names nor written
    // out.
    if (names.empty() || table.empty() || names.size() > table.size()) {
        throw std::runtime_error("Failed due to Internal error");
    }
    std::vector<COtxValue> entries;
    for (const std::string& name : names) entries.push_back(COtxString(name));
    return OTX::ToJSON(COtxList(entries)).String();
}

std::string RemoveCharacter(const std::string& text, char c) {
    std::string result = text;
    // std::remove only moves the kept characters forward, in order; the erase cuts off the
    // leftover tail.
    result.erase(std::remove(result.begin(), result.end(), c), result.end());
    return result;
}

std::string GetRelatedProductCode(const std::string& upgradeCode) {
    return vorm::installer::relatedProductCode(upgradeCode).value_or("Not installed");
}

std::map<std::string, std::string> GetProductNameAndVersion(const std::string& productCode) {
    return {
        {"name", vorm::installer::productProperty(productCode, "InstalledProductName").value_or("Not installed")},
        {"version", vorm::installer::productProperty(productCode, "VersionString").value_or("Not installed")},
    };
}

std::string ReadRegistryString(const std::string& root, const std::string& subKey, const std::string& name) {
    std::optional<vorm::registry::Value> value;
    try {
        value = vorm::registry::find(root + "\\" + subKey, name);
    } catch (const vorm::registry::BadFile&) {
        throw std::runtime_error(GetSystemErrorText(13));
    }
    if (!value) throw std::runtime_error(GetSystemErrorText(2));
    const std::string bytes = valueBytes(*value);
    if (bytes.size() > RegistryBufferSize) throw std::runtime_error(GetSystemErrorText(234));
    // Without a NUL, as binary data may be, find gives npos and substr keeps all the bytes.
    return bytes.substr(0, bytes.find('\0'));
}

std::string GetSystemErrorText(unsigned long code) {
    const auto it = SystemSentences.find(code);
    if (it == SystemSentences.end()) return "";
    return RemoveCharacter(RemoveCharacter(it->second, '\r'), '\n');
}

}  // namespace kyd
