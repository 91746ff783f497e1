/*
 * Hands out fixed strings by reference; each is a function-local static, built on the first call
 * and kept until program exit.
 */
#include "platform/Valdex/ValdexVersion.h"

const std::string& OTX::GetComponentName() {
    static const std::string name = "Valdex";
    return name;
}

const std::string& OTX::GetComponentVersion() {
    static const std::string version = "1.0.0";
    return version;
}

const std::string& OTX::GetComponentDate() {
    static const std::string date = "2024/05/06 10:00:00";
    return date;
}
