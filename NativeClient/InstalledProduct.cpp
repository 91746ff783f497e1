/*
 * Finds a product's version and install date among registry keys numbered from 0 under
 * InstalledProductsKey. GetInstalledProductInfo walks the numbers upwards and returns the first
 * entry whose name matches exactly and whose three properties can all be read.
 */
#include "NativeClient/InstalledProduct.h"

#include <optional>

#include "platform/registry/Registry.h"

namespace {

// A property that is missing, empty or not a text counts as missing.
std::optional<std::string> property(const std::string& key, const char* name) {
    try {
        // A failing registry read ends in the catch below and counts as missing, so one bad value
        // costs only its own entry.
        const auto value = vorm::registry::find(key, name);
        if (!value) return std::nullopt;
        std::string text;
        if (value->type == vorm::registry::ValueType::String || value->type == vorm::registry::ValueType::ExpandString)
            text = value->text;
        else if (value->type == vorm::registry::ValueType::Dword)
            text = std::to_string(value->number);
        if (text.empty()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool GetInstalledProductInfo(const std::string& name, std::string& version, std::string& date) {
    // Set first, so both hold "UNKNOWN" whenever false is returned.
    version = "UNKNOWN";
    date = "UNKNOWN";
    for (int index = 0;; ++index) {
        const std::string key = std::string(InstalledProductsKey) + "\\" + std::to_string(index);
        try {
            // The first key without values ends the walk: with keys 0, 1 and 3, key 3 is not
            // reached.
            if (vorm::registry::valueNames(key).empty()) return false;
        } catch (const std::exception&) {
            return false;
        }
        const auto productName = property(key, "InstalledProductName");
        const auto productVersion = property(key, "VersionString");
        const auto installDate = property(key, "InstallDate");
        if (productName && productVersion && installDate && *productName == name) {
            version = *productVersion;
            date = *installDate;
            return true;
        }
    }
}
