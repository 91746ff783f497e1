#pragma once
// The cipher keys of the stored formats, as configured in the registry
// (outside/VormFileStore/cipher/CipherKeyConfig.h; the flashware library reads the IDEA pair from
// the same place). They are loaded on first use, once per process, and never written to a log or
// a message.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/VormFileStore/cipher/CipherKeyConfig.h"

namespace Vorm::Fs {

class KydCipherKeys {
public:
    static constexpr const char* RegistryKey = CipherKeyConfig::RegistryKey;
    static constexpr const char* AesKeyName = CipherKeyConfig::AesKeyName;
    static constexpr const char* AesIvName = CipherKeyConfig::AesIvName;
    static constexpr const char* IdeaKeyName = CipherKeyConfig::IdeaKeyName;
    static constexpr const char* IdeaIvName = CipherKeyConfig::IdeaIvName;
    static constexpr size_t AesKeyLength = CipherKeyConfig::AesKeyLength;
    static constexpr size_t AesIvLength = CipherKeyConfig::AesIvLength;
    static constexpr size_t IdeaKeyLength = CipherKeyConfig::IdeaKeyLength;
    static constexpr size_t IdeaIvLength = CipherKeyConfig::IdeaIvLength;

    std::vector<uint8_t> aesKey;
    std::vector<uint8_t> aesIv;
    std::vector<uint8_t> ideaKey;
    std::vector<uint8_t> ideaIv;

    // The process's keys, loaded by the first call (thread-safe). A failed load throws and is
    // tried again by the next call.
    static const KydCipherKeys& Get();
    // Reads and checks the configuration now. Throws std::runtime_error naming the registry key
    // and value when one is missing, of another type or of the wrong length.
    static KydCipherKeys Load();
};

}  // namespace Vorm::Fs
