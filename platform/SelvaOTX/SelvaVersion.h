#pragma once
// Version record of the sequencer library, as programs list it in "GetVersions".
#include <string>

namespace selvaotx {

const std::string& GetComponentName();  // "SelvaOTX"
const std::string& GetComponentVersion();
const std::string& GetComponentDate();  // "yyyy/mm/dd hh:mm:ss"

}  // namespace selvaotx
