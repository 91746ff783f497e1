#pragma once
// IDEA in CBC mode as the flashware files are enciphered, in place, on libgcrypt. Whole 8-byte
// blocks are chained as usual; a trailing partial block of n bytes is not run through IDEA but
// XORed with the first n bytes of the previous cipher block (the initial vector when there is
// none), so the output has the length of the input. Every chain starts at the one initial vector.
// The key schedule lives in libgcrypt's context, which it wipes on close; the copies kept here
// are wiped on destruction.
#include <array>
#include <cstddef>
#include <cstdint>

#include "outside/VormFileStore/cipher/CipherDirection.h"

struct gcry_cipher_handle;

namespace Vorm::Fs {

class IdeaCbc {
public:
    static constexpr size_t BlockSize = 8;
    static constexpr size_t KeySize = 16;

    // key: KeySize bytes; iv: BlockSize bytes. Throws std::runtime_error when libgcrypt refuses.
    IdeaCbc(const uint8_t* key, const uint8_t* iv, CipherDirection direction);
    ~IdeaCbc();
    IdeaCbc(const IdeaCbc&) = delete;
    IdeaCbc& operator=(const IdeaCbc&) = delete;

    // Runs whole blocks in place and carries the chain on; size must be a multiple of BlockSize.
    void blocks(uint8_t* data, size_t size);
    // The trailing partial block (size < BlockSize) in place; the chain ends with it.
    void tail(uint8_t* data, size_t size);
    // The next bytes start a new chain at the initial vector.
    void restart();

private:
    gcry_cipher_handle* handle_ = nullptr;
    const CipherDirection direction_;
    std::array<uint8_t, BlockSize> iv_{};
    std::array<uint8_t, BlockSize> lastCipherBlock_{};
};

}  // namespace Vorm::Fs
