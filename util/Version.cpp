/*
 * Keeps the component's name, version and date as file-local strings and hands out references to
 * them, not copies.
 */
#include "util/Version.h"

namespace VormUtil {

namespace {
const std::string kName = "Utils";
const std::string kVersion = "6.2.2.59";
const std::string kDate = "Fri Feb 4 19:14:12 GMTST 2022";
}  // namespace

const std::string& GetComponentName() { return kName; }
const std::string& GetComponentVersion() { return kVersion; }
const std::string& GetComponentDate() { return kDate; }

}  // namespace VormUtil
