#pragma once
// Version record of the diagnostic-communication library.
#include <string>

namespace Dessel {

const std::string& GetComponentName();     // "Dessel"
const std::string& GetComponentVersion();
const std::string& GetComponentDate();     // "yyyy/mm/dd hh:mm:ss"

}  // namespace Dessel
