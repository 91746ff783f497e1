/*
 * Feeds arbitrary bytes, embedded zeros and empty input included, to halvo::parseDevicePath and
 * ignores what it returns.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "Halvo/DevicePath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    halvo::parseDevicePath(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
