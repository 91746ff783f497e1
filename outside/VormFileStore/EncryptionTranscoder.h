#pragma once
// Encrypts (Encode) or decrypts (Decode) a whole stream with a cipher of CipherTransform.h.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/VormFileStore/Transcoder.h"

namespace Vorm::Fs {

class EncryptionTranscoder : public Transcoder {
public:
    EncryptionTranscoder(std::string cipher, std::vector<uint8_t> key, std::vector<uint8_t> iv);
    int64_t Encode(std::istream& input, std::ostream& output) override;
    int64_t Decode(std::istream& input, std::ostream& output) override;

private:
    std::string cipher_;
    std::vector<uint8_t> key_;
    std::vector<uint8_t> iv_;
};

}  // namespace Vorm::Fs
