/*
 * Returns the fixed name, version and date strings, each by value.
 */
#include "platform/Skarn/SkarnVersion.h"

namespace Skarn {

std::string GetComponentName() { return "Skarn"; }
std::string GetComponentVersion() { return "1.0.0"; }
std::string GetComponentDate() { return "2024/05/02 10:00:00"; }

}  // namespace Skarn
