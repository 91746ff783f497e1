/*
 * Turns a cipher name, key, initial vector and direction into a push transform for CBC data that
 * arrives in chunks of varying size. MakeCipherTransform checks the lengths first, because the
 * classes read the raw pointers without checking. Both transforms work in place at the end of the
 * caller's string and keep incomplete blocks in pending_. The chaining state lives in the cipher
 * object, so one transform serves one stream: updates in stream order, then a single finish.
 */
#include "platform/VormFileStore/CipherTransform.h"

#include <gcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/VormFileStore/cipher/GcryptLibrary.h"
#include "platform/VormFileStore/cipher/IdeaCbc.h"

namespace Vorm::Fs {
namespace {

class CipherHandle {
public:
    CipherHandle(int algorithm, const uint8_t* key, size_t keyLength, const uint8_t* iv, size_t ivLength) {
        InitialiseGcrypt();
        check(gcry_cipher_open(&handle_, algorithm, GCRY_CIPHER_MODE_CBC, 0), "open");
        check(gcry_cipher_setkey(handle_, key, keyLength), "set key");
        check(gcry_cipher_setiv(handle_, iv, ivLength), "set initial vector");
    }
    ~CipherHandle() {
        if (handle_) gcry_cipher_close(handle_);
    }
    CipherHandle(const CipherHandle&) = delete;
    CipherHandle& operator=(const CipherHandle&) = delete;

    void encrypt(uint8_t* data, size_t size) { check(gcry_cipher_encrypt(handle_, data, size, nullptr, 0), "encrypt"); }
    void decrypt(uint8_t* data, size_t size) { check(gcry_cipher_decrypt(handle_, data, size, nullptr, 0), "decrypt"); }

private:
    // Closes the handle before throwing, because a constructor that throws gets no destructor
    // call; clearing handle_ keeps the destructor from closing it again when a later encrypt or
    // decrypt fails.
    void check(gcry_error_t err, const char* what) {
        if (err) {
            if (handle_) gcry_cipher_close(handle_);
            handle_ = nullptr;
            throw std::runtime_error(std::string("Cipher failed to ") + what + ": " + gcry_strerror(err));
        }
    }
    gcry_cipher_hd_t handle_ = nullptr;
};

// CBC over libgcrypt: whole blocks go through the cipher as they arrive; the rest waits in
// pending_. Decryption with padding keeps the last whole block back until finish.
class CbcTransform : public ByteTransform {
public:
    CbcTransform(int algorithm, size_t block, const std::vector<uint8_t>& key, size_t keyLength,
                 const std::vector<uint8_t>& iv, CipherDirection direction, bool holdLastBlock)
        : cipher_(algorithm, key.data(), keyLength, iv.data(), block),
          block_(block),
          direction_(direction),
          holdLast_(holdLastBlock && direction == CipherDirection::Decrypt) {}

    void update(const char* data, size_t size, std::string& out) override {
        if (!pending_.empty()) {
            const size_t fill = std::min(size, block_ - pending_.size());
            pending_.append(data, fill);
            data += fill;
            size -= fill;
            // With holdLast_ a filled block stays pending while no further byte has come, since it
            // may be the one that carries the padding.
            if (pending_.size() < block_ || (holdLast_ && size == 0)) return;
            run(pending_.data(), block_, out);
            pending_.clear();
        }
        size_t take = size / block_ * block_;
        // For 16-byte blocks, 40 bytes give take 32 and leave 8 pending; when holding back, 32
        // bytes give take 16 and leave a full block pending.
        if (holdLast_ && take == size && take > 0) take -= block_;
        if (take) run(data, take, out);
        pending_.assign(data + take, size - take);
    }

protected:
    void run(const char* data, size_t size, std::string& out) {
        const size_t at = out.size();
        out.append(data, size);
        // The pointer is taken after the append, because growing the string may move its buffer.
        auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
        direction_ == CipherDirection::Encrypt ? cipher_.encrypt(p, size) : cipher_.decrypt(p, size);
    }

    CipherHandle cipher_;
    const size_t block_;
    const CipherDirection direction_;
    const bool holdLast_;
    std::string pending_;
};

// AES-256-CBC with PKCS#7 padding.
class AesCbc : public CbcTransform {
public:
    static constexpr size_t Block = 16;
    AesCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, CipherDirection direction)
        : CbcTransform(GCRY_CIPHER_AES256, Block, key, 32, iv, direction, true) {}

    void finish(std::string& out) override {
        if (direction_ == CipherDirection::Encrypt) {
            // When encrypting, pending_ is shorter than a block, so pad is 1 to 16: 13 left-over
            // bytes get three bytes of value 3, and no left-over gets a whole block of 16s.
            const size_t pad = Block - pending_.size();
            pending_.append(pad, static_cast<char>(pad));
            run(pending_.data(), Block, out);
            pending_.clear();
            return;
        }
        // update held the last full block back, so any other size means an incomplete input; empty
        // input is refused too.
        if (pending_.size() != Block)
            throw std::runtime_error("AES256 decryption failed: the data is truncated (not a whole number of blocks)");
        // A separate string, so that the padding is checked and cut off before this block reaches
        // out.
        std::string last;
        run(pending_.data(), Block, last);
        pending_.clear();
        const uint8_t pad = static_cast<uint8_t>(last[Block - 1]);
        bool ok = pad >= 1 && pad <= Block;
        // With pad 3 this compares bytes 13 to 15, and 13 bytes are kept; a pad outside 1 to 16
        // skips the loop.
        for (size_t i = Block - (ok ? pad : 0); ok && i < Block; ++i) ok = static_cast<uint8_t>(last[i]) == pad;
        if (!ok) throw std::runtime_error("AES256 decryption failed: bad padding (wrong key or corrupt data)");
        out.append(last.data(), Block - pad);
    }
};

// IDEA-CBC of the flashware files (cipher/IdeaCbc.h): whole blocks as they arrive, the rest at
// the end.
class IdeaCbcTransform : public ByteTransform {
public:
    IdeaCbcTransform(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, CipherDirection direction)
        : cipher_(key.data(), iv.data(), direction) {}

    // Joins left-over and new bytes at the end of out, then moves the incomplete part back to
    // pending_. With 8-byte blocks, 3 pending and 10 new bytes make 13: 8 are transformed and 5
    // wait.
    void update(const char* data, size_t size, std::string& out) override {
        const size_t at = out.size();
        out += pending_;
        out.append(data, size);
        const size_t whole = (out.size() - at) / IdeaCbc::BlockSize * IdeaCbc::BlockSize;
        pending_.assign(out, at + whole);
        out.resize(at + whole);
        cipher_.blocks(reinterpret_cast<uint8_t*>(out.data()) + at, whole);
    }

    // The tail is transformed at its own length, so the whole output is as long as the input and
    // no padding is added.
    void finish(std::string& out) override {
        const size_t at = out.size();
        out += pending_;
        pending_.clear();
        cipher_.tail(reinterpret_cast<uint8_t*>(out.data()) + at, out.size() - at);
    }

private:
    IdeaCbc cipher_;
    std::string pending_;
};

}  // namespace

ByteTransformPtr MakeCipherTransform(const std::string& cipher, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& iv, CipherDirection direction) {
    if (cipher == "AES256") {
        // A 33rd key byte or 17th vector byte is accepted but unused: AesCbc passes on 32 and 16
        // as the lengths.
        if (key.size() != 32 && key.size() != 33)
            throw std::runtime_error("AES256 needs a key of 33 (or 32) bytes, got " + std::to_string(key.size()));
        if (iv.size() != 16 && iv.size() != 17)
            throw std::runtime_error("AES256 needs an initial vector of 17 (or 16) bytes, got " +
                                     std::to_string(iv.size()));
        return std::make_unique<AesCbc>(key, iv, direction);
    }
    if (cipher == "idea-cbc") {
        if (key.size() != 16)
            throw std::runtime_error("idea-cbc needs a key of 16 bytes, got " + std::to_string(key.size()));
        if (iv.size() != 8)
            throw std::runtime_error("idea-cbc needs an initial vector of 8 bytes, got " + std::to_string(iv.size()));
        return std::make_unique<IdeaCbcTransform>(key, iv, direction);
    }
    throw std::runtime_error("Unsupported cipher: " + cipher);
}

}  // namespace Vorm::Fs
