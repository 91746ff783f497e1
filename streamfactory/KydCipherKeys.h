#pragma once
// The cipher keys of the stored formats. They are deployment configuration, the same for every
// program that reads or writes the stored files (the flashware library reads the IDEA pair from
// the same place): four binary ("hex:") values of one registry key. They are loaded on first use,
// once per process, and never written to a log or a message.
#include <cstdint>
#include <string>
#include <vector>

namespace Vorm::Fs {

class KydCipherKeys {
public:
    static constexpr const char* RegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\StoredFormats";
    static constexpr const char* AesKeyName = "AESKey";                         // 33 bytes
    static constexpr const char* AesIvName = "AESInitialVector";                // 17 bytes
    static constexpr const char* IdeaKeyName = "IDEAKey";                       // 16 bytes
    static constexpr const char* IdeaIvName = "IDEAInitialVector";              // 8 bytes
    static constexpr size_t AesKeyLength = 33;
    static constexpr size_t AesIvLength = 17;
    static constexpr size_t IdeaKeyLength = 16;
    static constexpr size_t IdeaIvLength = 8;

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
