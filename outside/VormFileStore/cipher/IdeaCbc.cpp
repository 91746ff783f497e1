/*
 * Runs IDEA-CBC in place through a libgcrypt handle that carries the chain between calls to
 * blocks(). Beside it the class keeps the last cipher block, which tail() needs for a final
 * partial block. A message is any number of blocks() calls, then at most one tail(), then
 * restart() before the next.
 */
#include "outside/VormFileStore/cipher/IdeaCbc.h"

#include <gcrypt.h>
#include <string.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "outside/VormFileStore/cipher/GcryptLibrary.h"

namespace Vorm::Fs {
namespace {

void check(gcry_error_t err, const char* what) {
    if (err) throw std::runtime_error(std::string("IDEA cipher failed to ") + what + ": " + gcry_strerror(err));
}

}  // namespace

IdeaCbc::IdeaCbc(const uint8_t* key, const uint8_t* iv, CipherDirection direction) : direction_(direction) {
    InitialiseGcrypt();
    check(gcry_cipher_open(&handle_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0), "open");
    // The destructor does not run when the constructor throws, so the handle is closed here.
    try {
        check(gcry_cipher_setkey(handle_, key, KeySize), "set the key");
        std::memcpy(iv_.data(), iv, BlockSize);
        restart();
    } catch (...) {
        gcry_cipher_close(handle_);
        explicit_bzero(iv_.data(), iv_.size());
        throw;
    }
}

IdeaCbc::~IdeaCbc() {
    gcry_cipher_close(handle_);
    explicit_bzero(iv_.data(), iv_.size());
    explicit_bzero(lastCipherBlock_.data(), lastCipherBlock_.size());
}

void IdeaCbc::restart() {
    check(gcry_cipher_setiv(handle_, iv_.data(), BlockSize), "set the initial vector");
    lastCipherBlock_ = iv_;
}

void IdeaCbc::blocks(uint8_t* data, size_t size) {
    if (size % BlockSize) throw std::logic_error("IdeaCbc::blocks needs whole blocks");
    if (size == 0) return;
    uint8_t* last = data + size - BlockSize;
    // Decryption overwrites the cipher text, so its last block is saved first; encryption produces
    // it only afterwards.
    if (direction_ == CipherDirection::Decrypt) {
        std::memcpy(lastCipherBlock_.data(), last, BlockSize);
        check(gcry_cipher_decrypt(handle_, data, size, nullptr, 0), "decrypt");
    } else {
        check(gcry_cipher_encrypt(handle_, data, size, nullptr, 0), "encrypt");
        std::memcpy(lastCipherBlock_.data(), last, BlockSize);
    }
}

void IdeaCbc::tail(uint8_t* data, size_t size) {
    if (size >= BlockSize) throw std::logic_error("IdeaCbc::tail takes less than one block");
    // XOR undoes itself, so both directions share this. Of 20 bytes, blocks() takes 16 and the
    // last 4 are XORed with the first 4 of the second cipher block.
    for (size_t i = 0; i < size; ++i) data[i] ^= lastCipherBlock_[i];
}

}  // namespace Vorm::Fs
