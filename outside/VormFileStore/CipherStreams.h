#pragma once
// Cipher streams for the ciphers of CipherTransform.h ("AES256", "idea-cbc").
#include <cstdint>
#include <string>
#include <vector>

#include "outside/VormFileStore/FilterInputStream.h"
#include "outside/VormFileStore/FilterOutputStream.h"

namespace Vorm::Fs {

// Reading yields the source encrypted.
class EncryptingInputStream : public FilterInputStream {
public:
    EncryptingInputStream(InputStreamPtr source, const std::string& cipher, const std::vector<uint8_t>& key,
                          const std::vector<uint8_t>& iv);
};

// Reading yields the source decrypted, a chunk at a time.
class DecryptingInputStream : public FilterInputStream {
public:
    DecryptingInputStream(InputStreamPtr source, const std::string& cipher, const std::vector<uint8_t>& key,
                          const std::vector<uint8_t>& iv);
};

// Bytes written reach the target encrypted.
class EncryptingOutputStream : public FilterOutputStream {
public:
    EncryptingOutputStream(OutputStreamPtr target, const std::string& cipher, const std::vector<uint8_t>& key,
                           const std::vector<uint8_t>& iv);
};

// Encrypted bytes written reach the target decrypted.
class DecryptingOutputStream : public FilterOutputStream {
public:
    DecryptingOutputStream(OutputStreamPtr target, const std::string& cipher, const std::vector<uint8_t>& key,
                           const std::vector<uint8_t>& iv);
};

}  // namespace Vorm::Fs
