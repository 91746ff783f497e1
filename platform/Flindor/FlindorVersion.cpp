/*
 * Returns the library's version record from function-local statics, built on first use, so the
 * references stay valid until program exit.
 */
#include "platform/Flindor/FlindorVersion.h"

namespace Flindor {

const std::string& GetComponentName() {
    static const std::string name = "Flindor";
    return name;
}

const std::string& GetComponentVersion() {
    static const std::string version = "1.0.0";
    return version;
}

const std::string& GetComponentDate() {
    static const std::string date = "2024/06/10 09:00:00";
    return date;
}

}  // namespace Flindor
