/*
 * Builds the four cipher streams by pairing a source or target stream with a transform from
 * MakeCipherTransform and handing both to the filter base class, which does the streaming. Input
 * and output variants differ only in that base, encrypting and decrypting ones only in the
 * CipherDirection passed.
 */
#include "outside/VormFileStore/CipherStreams.h"

#include "outside/VormFileStore/CipherTransform.h"

namespace Vorm::Fs {

// An unknown cipher name or a key or vector of the wrong length throws here, so such a stream is
// never constructed.
EncryptingInputStream::EncryptingInputStream(InputStreamPtr source, const std::string& cipher,
                                             const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    : FilterInputStream(std::move(source), MakeCipherTransform(cipher, key, iv, CipherDirection::Encrypt)) {}

DecryptingInputStream::DecryptingInputStream(InputStreamPtr source, const std::string& cipher,
                                             const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    : FilterInputStream(std::move(source), MakeCipherTransform(cipher, key, iv, CipherDirection::Decrypt)) {}

EncryptingOutputStream::EncryptingOutputStream(OutputStreamPtr target, const std::string& cipher,
                                               const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    : FilterOutputStream(std::move(target), MakeCipherTransform(cipher, key, iv, CipherDirection::Encrypt)) {}

DecryptingOutputStream::DecryptingOutputStream(OutputStreamPtr target, const std::string& cipher,
                                               const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    : FilterOutputStream(std::move(target), MakeCipherTransform(cipher, key, iv, CipherDirection::Decrypt)) {}

}  // namespace Vorm::Fs
