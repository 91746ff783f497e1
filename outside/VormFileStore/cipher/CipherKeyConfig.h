#pragma once
// Where the stored formats' cipher keys are configured: binary ("hex:") values of one registry
// key, the same for every program and library that reads or writes stored files. Each value is
// read anew and its length checked; errors name the key and the value, never the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorm::Fs::CipherKeyConfig {

inline constexpr const char* RegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\StoredFormats";
inline constexpr const char* AesKeyName = "AESKey";
inline constexpr const char* AesIvName = "AESInitialVector";
inline constexpr const char* IdeaKeyName = "IDEAKey";
inline constexpr const char* IdeaIvName = "IDEAInitialVector";
inline constexpr size_t AesKeyLength = 33;
inline constexpr size_t AesIvLength = 17;
inline constexpr size_t IdeaKeyLength = 16;
inline constexpr size_t IdeaIvLength = 8;

// The bytes of one value. Throws std::runtime_error when the value is missing, of another type
// or not `length` bytes long.
std::vector<uint8_t> loadValue(const char* name, size_t length);

// The IDEA key and initial vector of the flashware files; wiped when the object goes.
struct IdeaKeyPair {
    std::array<uint8_t, IdeaKeyLength> key{};
    std::array<uint8_t, IdeaIvLength> iv{};

    IdeaKeyPair() = default;
    ~IdeaKeyPair();
    IdeaKeyPair(const IdeaKeyPair&) = delete;
    IdeaKeyPair& operator=(const IdeaKeyPair&) = delete;
};

// Reads "IDEAKey" and "IDEAInitialVector" into keys; throws as loadValue.
void loadIdeaKeyPair(IdeaKeyPair& keys);

}  // namespace Vorm::Fs::CipherKeyConfig
