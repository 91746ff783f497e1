/*
 * Hands out the version record by reference to function-local statics, which are initialised once,
 * even with several threads calling.
 */
#include "platform/SelvaOTX/SelvaVersion.h"

const std::string& selvaotx::GetComponentName() {
    static const std::string name = "SelvaOTX";
    return name;
}

const std::string& selvaotx::GetComponentVersion() {
    static const std::string version = "1.0.0";
    return version;
}

const std::string& selvaotx::GetComponentDate() {
    static const std::string date = "2026/12/14 16:00:00";
    return date;
}
