#pragma once
// Installed products, as an installer database would list them. On Linux the list lives in the
// registry: keys "HKEY_LOCAL_MACHINE\SOFTWARE\Vorm\Installer\Products\0", "...\1" and so on, in
// enumeration order, each with the values "InstalledProductName", "VersionString" and
// "InstallDate"; the enumeration ends at the first index whose key holds no values.
#include <string>

inline constexpr const char* InstalledProductsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorm\\Installer\\Products";

// Finds the first product whose installed name equals name exactly and that has all three
// properties. Both outputs are always written ("UNKNOWN" when not found).
bool GetInstalledProductInfo(const std::string& name, std::string& version, std::string& date);
