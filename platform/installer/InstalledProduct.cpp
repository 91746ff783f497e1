/*
 * Answers queries about installed products by walking numbered registry keys from 0 upwards until
 * a match or the first key without values. Each query calls loadDocument anew and keeps nothing
 * between calls. The two code queries share one search that ignores case, while the query by name
 * has its own loop and compares exactly. A registry that fails to load gives the same answer as a
 * product that is not listed.
 */
#include "platform/installer/InstalledProduct.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/registry/Document.h"
#include "platform/registry/Registry.h"

namespace {

// A property that is missing, empty or not a text counts as missing.
std::optional<std::string> property(const vorm::registry::Document& registry, const std::string& key,
                                    const char* name) {
    const vorm::registry::Value* value = registry.find(key, name);
    if (!value) return std::nullopt;
    // Stays empty for types other than the two text kinds and Dword, which then count as missing.
    // A Dword of 0 becomes "0" and is present.
    std::string text;
    if (value->type == vorm::registry::ValueType::String || value->type == vorm::registry::ValueType::ExpandString)
        text = value->text;
    else if (value->type == vorm::registry::ValueType::Dword)
        text = std::to_string(value->number);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

namespace {

bool sameCode(const std::string& a, const std::string& b) {
    // The size test must come first, because std::equal reads b for the whole length of a. The
    // casts keep tolower defined for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of `wanted` of the first product whose `keyName` equals `code`.
std::optional<std::string> productValue(const char* keyName, const std::string& code, const char* wanted) {
    std::optional<vorm::registry::Document> registry;
    try {
        registry = vorm::registry::loadDocument();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!registry) return std::nullopt;
    for (int index = 0;; ++index) {
        const std::string key = std::string(InstalledProductsKey) + "\\" + std::to_string(index);
        if (registry->valueNames(key).empty()) return std::nullopt;
        const auto keyValue = property(*registry, key, keyName);
        // The first match decides even when it lacks the wanted property; later products with the
        // same code are not tried.
        if (keyValue && sameCode(*keyValue, code)) return property(*registry, key, wanted);
    }
}

}  // namespace

namespace vorm::installer {

std::optional<std::string> relatedProductCode(const std::string& upgradeCode) {
    return productValue("UpgradeCode", upgradeCode, "ProductCode");
}

std::optional<std::string> productProperty(const std::string& productCode, const std::string& property) {
    return productValue("ProductCode", productCode, property.c_str());
}

}  // namespace vorm::installer

bool GetInstalledProductInfo(const std::string& name, std::string& version, std::string& date) {
    // Written before anything can fail, so each false return leaves UNKNOWN in both outputs.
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
        if (registry->valueNames(key).empty()) return false;
        const auto productName = property(*registry, key, "InstalledProductName");
        const auto productVersion = property(*registry, key, "VersionString");
        const auto installDate = property(*registry, key, "InstallDate");
        // A product that lacks a property is passed over, so a later one with the same name can
        // still match.
        if (productName && productVersion && installDate && *productName == name) {
            version = *productVersion;
            date = *installDate;
            return true;
        }
    }
}
