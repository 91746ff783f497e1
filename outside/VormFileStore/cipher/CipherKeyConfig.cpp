/*
 * Fetches cipher key values from the registry, refuses those of the wrong length, and copies the
 * IDEA pair into fixed arrays. Working copies are wiped as soon as they have been used.
 */
#include "outside/VormFileStore/cipher/CipherKeyConfig.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/registry/Registry.h"

namespace Vorm::Fs::CipherKeyConfig {
namespace {

// explicit_bzero is not optimised away, as a plain memset before the memory is freed could be.
void wipe(std::vector<uint8_t>& bytes) { explicit_bzero(bytes.data(), bytes.size()); }

}  // namespace

std::vector<uint8_t> loadValue(const char* name, size_t length) {
    std::vector<uint8_t> bytes;
    try {
        bytes = vorm::registry::getBinary(RegistryKey, name);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Cipher key configuration missing: ") + e.what());
    }
    if (bytes.size() != length) {
        const size_t held = bytes.size();
        // Bytes of the wrong length may still be key material.
        wipe(bytes);
        throw std::runtime_error(std::string("Cipher key configuration invalid: value ") + name + " of key " +
                                 RegistryKey + " must hold " + std::to_string(length) + " bytes, it holds " +
                                 std::to_string(held));
    }
    return bytes;
}

IdeaKeyPair::~IdeaKeyPair() {
    explicit_bzero(key.data(), key.size());
    explicit_bzero(iv.data(), iv.size());
}

// loadValue has checked the lengths, so the copies fit the arrays. If the second load throws, the
// key already stored is wiped by the destructor of keys.
void loadIdeaKeyPair(IdeaKeyPair& keys) {
    auto key = loadValue(IdeaKeyName, IdeaKeyLength);
    std::copy(key.begin(), key.end(), keys.key.begin());
    wipe(key);
    auto iv = loadValue(IdeaIvName, IdeaIvLength);
    std::copy(iv.begin(), iv.end(), keys.iv.begin());
    wipe(iv);
}

}  // namespace Vorm::Fs::CipherKeyConfig
