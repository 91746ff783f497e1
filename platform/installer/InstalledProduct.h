#pragma once
// Installed products, as an installer database would list them. On Linux the list lives in the
// registry: keys "HKEY_LOCAL_MACHINE\SOFTWARE\Vorm\Installer\Products\0", "...\1" and so on, in
// enumeration order, each with the values "InstalledProductName", "VersionString" and
// "InstallDate", and "ProductCode" and "UpgradeCode" for the code queries; the enumeration ends
// at the first index whose key holds no values.
#include <optional>
#include <string>

inline constexpr const char* InstalledProductsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products";

// Finds the first product whose installed name equals name exactly and that has all three
// properties. Both outputs are always written ("UNKNOWN" when not found).
bool GetInstalledProductInfo(const std::string& name, std::string& version, std::string& date);

namespace vorm::installer {

// The "ProductCode" of the first listed product whose "UpgradeCode" equals upgradeCode (without
// case, as installer codes compare); nullopt when none, or when the registry cannot be read.
std::optional<std::string> relatedProductCode(const std::string& upgradeCode);

// The property (such as "InstalledProductName", "VersionString") of the first listed product
// whose "ProductCode" equals productCode (without case); nullopt when either is missing or empty.
std::optional<std::string> productProperty(const std::string& productCode, const std::string& property);

}  // namespace vorm::installer
