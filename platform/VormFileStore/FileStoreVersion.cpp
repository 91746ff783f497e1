/*
 * Serves constant strings by reference to function-local statics, so a caller may keep the
 * reference; the date has no time part.
 */
#include "platform/VormFileStore/FileStoreVersion.h"

namespace Vorm::Fs {

const std::string& GetComponentName() {
    static const std::string name = "VormFileStore";
    return name;
}

const std::string& GetComponentVersion() {
    static const std::string version = "1.0.0";
    return version;
}

const std::string& GetComponentDate() {
    static const std::string date = "2024-06-03";
    return date;
}

}  // namespace Vorm::Fs
