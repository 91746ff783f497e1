/*
 * Looks a product up by name in the registry document, which is loaded again on each call, so
 * nothing is cached in between. The lookup walks the numbered product keys and reads three
 * properties from each; a failed load gives the same result as a name that isn't found.
 */
#include "NativeClient/common/InstalledProduct.h"

#include <optional>

#include "platform/registry/Document.h"
#include "platform/registry/Registry.h"

namespace {

// A property that is missing, empty or not a text counts as missing.
std::optional<std::string> property(const vorm::registry::Document& registry, const std::string& key,
                                    const char* name) {
    const vorm::registry::Value* value = registry.find(key, name);
    if (!value) return std::nullopt;
    std::string text;
    // A Dword becomes decimal text, so 20210901 reads as "20210901"; other types leave the text
    // empty.
    if (value->type == vorm::registry::ValueType::String || value->type == vorm::registry::ValueType::ExpandString)
        text = value->text;
    else if (value->type == vorm::registry::ValueType::Dword)
        text = std::to_string(value->number);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

bool GetInstalledProductInfo(const std::string& name, std::string& version, std::string& date) {
    version = "UNKNOWN";
    date = "UNKNOWN";
    std::optional<vorm::registry::Document> registry;
    try {
        registry = vorm::registry::loadDocument();
    } catch (const std::exception&) {
        return false;
    }
    if (!registry) return false;
    for (int index = 0;; ++index) {
        const std::string key = std::string(InstalledProductsKey) + "\\" + std::to_string(index);
        // Only a key without values ends the walk, while an entry lacking a property is passed
        // over: if 1 is empty, 2 is never looked at.
        if (registry->valueNames(key).empty()) return false;
        const auto productName = property(*registry, key, "InstalledProductName");
        const auto productVersion = property(*registry, key, "VersionString");
        const auto installDate = property(*registry, key, "InstallDate");
        if (productName && productVersion && installDate && *productName == name) {
            version = *productVersion;
            date = *installDate;
            return true;
        }
    }
}
