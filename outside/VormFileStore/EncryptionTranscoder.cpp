/*
 * Encrypts or decrypts whole streams with stored cipher settings, returning the number of bytes
 * written.
 */
#include "outside/VormFileStore/EncryptionTranscoder.h"

#include "outside/VormFileStore/CipherTransform.h"
#include "outside/VormFileStore/CopyStream.h"

namespace Vorm::Fs {

EncryptionTranscoder::EncryptionTranscoder(std::string cipher, std::vector<uint8_t> key, std::vector<uint8_t> iv)
    : cipher_(std::move(cipher)), key_(std::move(key)), iv_(std::move(iv)) {}

int64_t EncryptionTranscoder::Encode(std::istream& input, std::ostream& output) {
    // Made anew for each call because a transform carries chaining state and pending bytes. Wrong
    // settings therefore throw here, not in the constructor.
    auto transform = MakeCipherTransform(cipher_, key_, iv_, CipherDirection::Encrypt);
    return CopyTransformed(input, output, *transform);
}

int64_t EncryptionTranscoder::Decode(std::istream& input, std::ostream& output) {
    auto transform = MakeCipherTransform(cipher_, key_, iv_, CipherDirection::Decrypt);
    return CopyTransformed(input, output, *transform);
}

}  // namespace Vorm::Fs
