#pragma once
// Version record of the logging library.
#include <string>

namespace Skarn {

std::string GetComponentName();     // "Skarn"
std::string GetComponentVersion();
std::string GetComponentDate();     // "YYYY/MM/DD HH:MM:SS"

}  // namespace Skarn
