#pragma once
// Version record of the value library, as programs list it in "GetVersions".
#include <string>

namespace OTX {

const std::string& GetComponentName();     // "Valdex"
const std::string& GetComponentVersion();
const std::string& GetComponentDate();     // "yyyy/mm/dd hh:mm:ss"

}  // namespace OTX
