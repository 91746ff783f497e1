#pragma once
// The descriptor of a USB VCI derived from its interface path (lower-cased first): vendor and
// product id from the hexadecimal pairs after "vid_" and "pid_", the name and serial number from
// the 14 characters after the next '#'. Short or non-hexadecimal ids give no descriptor; a name
// that is short or does not begin with "079B" gives "Undef." and a zero serial number.
#include <optional>
#include <string>

#include "Halvo/cnx.h"

namespace halvo {

std::string lowerCase(std::string text);

// The value of a hexadecimal digit, -1 for any other character.
int hexValue(char c);

// linkType 1, id and flags zero; nullopt when the path gives no descriptor.
std::optional<CnxDeviceDesc> parseDevicePath(const std::string& path);

// Vendor, product and serial number equal.
bool sameIdentity(const CnxDeviceDesc& a, const CnxDeviceDesc& b);
bool sameId(const CnxDeviceDesc& a, const CnxDeviceDesc& b);

void setName(CnxDeviceDesc& desc, const std::string& ascii);

}  // namespace halvo
