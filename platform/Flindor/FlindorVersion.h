#pragma once
// Version record of the flash-data library.
#include <string>

namespace Flindor {

const std::string& GetComponentName();     // "Flindor"
const std::string& GetComponentVersion();
const std::string& GetComponentDate();     // "yyyy/mm/dd hh:mm:ss"

}  // namespace Flindor
