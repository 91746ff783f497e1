#pragma once
// Version record of the file-store library.
#include <string>

namespace Vorm::Fs {

const std::string& GetComponentName();
const std::string& GetComponentVersion();
const std::string& GetComponentDate();

}  // namespace Vorm::Fs
