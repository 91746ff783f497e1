#pragma once
// Cipher keys for tests: generated from a seed and written as the registry file that
// $VORM_REGISTRY names.
#include <cstdint>
#include <string>

#include "streamfactory/KydCipherKeys.h"

namespace kydtest {

Vorm::Fs::KydCipherKeys makeKeys(uint32_t seed);
// The registry-export text that holds keys (values may be left out or cut, for refusal tests).
std::string registryText(const Vorm::Fs::KydCipherKeys& keys);
// Writes the registry file named by $VORM_REGISTRY.
void writeRegistry(const std::string& text);
// The keys every test of the process uses.
const Vorm::Fs::KydCipherKeys& processKeys();

}  // namespace kydtest
