/*
 * Supplies the component's name, version and date from function-local statics, built on first
 * call, so the returned references stay valid until static destruction.
 */
#include "streamfactory/KydStreamFactory.h"

namespace Vorm::Fs {

const std::string& KydStreamFactory::GetComponentName() {
    static const std::string name = "KydStreamFactory";
    return name;
}

const std::string& KydStreamFactory::GetComponentVersion() {
    static const std::string version = "6.3.0.3";
    return version;
}

const std::string& KydStreamFactory::GetComponentDate() {
    static const std::string date = "Thu Jan 20 11:56:50 GMTST 2022";
    return date;
}

}  // namespace Vorm::Fs
