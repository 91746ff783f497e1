#pragma once
// The stored formats' ciphers, on libgcrypt:
//  "AES256"   AES-256 in CBC mode with PKCS#7 padding. The configured key and initial vector are
//             33 and 17 bytes long; the first 32 and 16 bytes are used (32 and 16 are accepted too).
//  "idea-cbc" IDEA in CBC mode without padding, as the flashware files are enciphered: full
//             8-byte blocks are chained as usual; a trailing partial block of n bytes is XORed with
//             the first n bytes of the previous cipher block (the initial vector when there is
//             none). The output has the length of the input. Key 16 bytes, initial vector 8.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "outside/VormFileStore/ByteTransform.h"
#include "outside/VormFileStore/cipher/CipherDirection.h"

namespace Vorm::Fs {

// Throws std::runtime_error for an unknown cipher name or a key or vector of the wrong length.
ByteTransformPtr MakeCipherTransform(const std::string& cipher, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& iv, CipherDirection direction);

// "AES256" decryption of the rest of source, checked before any of it is read: decrypts only the
// last block and checks its padding, then returns source to where it was. Throws what decrypting
// the whole would throw at its end (truncated data, bad padding: a wrong key or corrupt data).
// False, with nothing checked, when source cannot seek.
bool CheckAesPaddingFirst(std::istream& source, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv);

}  // namespace Vorm::Fs
