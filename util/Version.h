#pragma once
// Version record of the channels and utilities library.
#include <string>

namespace VormUtil {

const std::string& GetComponentName();
const std::string& GetComponentVersion();
const std::string& GetComponentDate();

}  // namespace VormUtil
