/*
 * Turns a cipher name, key and initial vector into a push transform, and can test the end of an
 * AES stream before the rest is decrypted. AES runs on a libgcrypt handle in CBC mode, IDEA on
 * IdeaCbc. Both transforms keep bytes that do not yet fill a block in pending_ and carry the
 * chaining from call to call, so one object serves one stream in one direction: update in stream
 * order, then finish once. The factory checks key and vector lengths before the constructors read
 * them through bare pointers.
 */
#include "outside/VormFileStore/CipherTransform.h"

#include <gcrypt.h>

#include <algorithm>
#include <istream>
#include <stdexcept>

#include "outside/VormFileStore/cipher/GcryptLibrary.h"
#include "outside/VormFileStore/cipher/IdeaCbc.h"

namespace Vorm::Fs {
namespace {

// Owns one libgcrypt handle. The handle remembers the last cipher block, so successive calls
// continue one CBC chain; sizes must be whole blocks.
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
    // A copy would close the same handle a second time.
    CipherHandle(const CipherHandle&) = delete;
    CipherHandle& operator=(const CipherHandle&) = delete;

    // In place: with a null input of length 0, libgcrypt transforms data where it lies.
    void encrypt(uint8_t* data, size_t size) { check(gcry_cipher_encrypt(handle_, data, size, nullptr, 0), "encrypt"); }
    void decrypt(uint8_t* data, size_t size) { check(gcry_cipher_decrypt(handle_, data, size, nullptr, 0), "decrypt"); }
    // Out of place: size bytes of in into out.
    void encrypt(uint8_t* out, const uint8_t* in, size_t size) {
        check(gcry_cipher_encrypt(handle_, out, size, in, size), "encrypt");
    }
    void decrypt(uint8_t* out, const uint8_t* in, size_t size) {
        check(gcry_cipher_decrypt(handle_, out, size, in, size), "decrypt");
    }

private:
    // Closes the handle itself because the destructor does not run when the constructor throws;
    // the null keeps the destructor from closing it again after a later failure.
    void check(gcry_error_t err, const char* what) {
        if (err) {
            if (handle_) gcry_cipher_close(handle_);
            handle_ = nullptr;
            throw std::runtime_error(std::string("Cipher failed to ") + what + ": " + gcry_strerror(err));
        }
    }
    gcry_cipher_hd_t handle_ = nullptr;
};

// CBC over libgcrypt: whole blocks go through the cipher as they arrive, straight from the input
// into the output; the rest waits in pending_. Decryption with padding keeps the last whole
// block back until finish.
class CbcTransform : public ByteTransform {
public:
    // Reads keyLength bytes of key and block bytes of iv, so both must be at least that long;
    // extra bytes are ignored. Holding back applies to decryption only, where the padding must
    // still be cut off.
    CbcTransform(int algorithm, size_t block, const std::vector<uint8_t>& key, size_t keyLength,
                 const std::vector<uint8_t>& iv, CipherDirection direction, bool holdLastBlock)
        : cipher_(algorithm, key.data(), keyLength, iv.data(), block),
          block_(block),
          direction_(direction),
          holdLast_(holdLastBlock && direction == CipherDirection::Decrypt) {}

    void update(const char* data, size_t size, ByteOutput& out) override {
        if (!pending_.empty()) {
            // Completes the block begun earlier: with 10 bytes pending and 20 new ones, 6 fill the
            // block and 14 go on below. A held full block gives fill 0 and is run only once more
            // input proves it was not the last.
            const size_t fill = std::min(size, block_ - pending_.size());
            pending_.append(data, fill);
            data += fill;
            size -= fill;
            if (pending_.size() < block_ || (holdLast_ && size == 0)) return;
            run(pending_.data(), block_, out);
            pending_.clear();
        }
        size_t take = size / block_ * block_;
        // When holding, 32 bytes run 16 and leave 16 pending, as these may be the padded end; 40
        // bytes run 32 and leave 8.
        if (holdLast_ && take == size && take > 0) take -= block_;
        if (take) run(data, take, out);
        pending_.assign(data + take, size - take);
    }

protected:
    void run(const char* data, size_t size, ByteOutput& out) {
        const size_t at = out.size();
        out.resize(at + size);
        // Taken after resize, which may move the buffer.
        auto* to = reinterpret_cast<uint8_t*>(out.data()) + at;
        const auto* from = reinterpret_cast<const uint8_t*>(data);
        direction_ == CipherDirection::Encrypt ? cipher_.encrypt(to, from, size) : cipher_.decrypt(to, from, size);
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

    void finish(ByteOutput& out) override {
        if (direction_ == CipherDirection::Encrypt) {
            // Pads with 1 to 16 bytes, each holding the count: 5 pending bytes get 11 of value 11,
            // and none pending gets a whole block of 16, so decryption can always tell padding
            // from data.
            const size_t pad = Block - pending_.size();
            pending_.append(pad, static_cast<char>(pad));
            run(pending_.data(), Block, out);
            pending_.clear();
            return;
        }
        // update has held back the last whole block, so any other size means a partial block or no
        // input at all.
        if (pending_.size() != Block) Truncated();
        uint8_t last[Block];
        // Decrypted into a local buffer so that nothing of this block reaches out unless its
        // padding is valid.
        cipher_.decrypt(last, reinterpret_cast<const uint8_t*>(pending_.data()), Block);
        pending_.clear();
        const size_t kept = Block - CheckedPadding(last);
        out.insert(out.end(), reinterpret_cast<const char*>(last), reinterpret_cast<const char*>(last) + kept);
    }

    [[noreturn]] static void Truncated() {
        throw std::runtime_error("AES256 decryption failed: the data is truncated (not a whole number of blocks)");
    }

    // The length of the padding at the end of the last plain block; throws when it is no PKCS#7
    // padding.
    static size_t CheckedPadding(const uint8_t (&last)[Block]) {
        const uint8_t pad = last[Block - 1];
        bool ok = pad >= 1 && pad <= Block;
        // A last byte of 3 requires bytes 13 to 15 to be 3. A count outside 1 to 16 starts the
        // loop at 16, so it never indexes with a bad value.
        for (size_t i = Block - (ok ? pad : 0); ok && i < Block; ++i) ok = last[i] == pad;
        if (!ok) throw std::runtime_error("AES256 decryption failed: bad padding (wrong key or corrupt data)");
        return pad;
    }
};

// IDEA-CBC of the flashware files (cipher/IdeaCbc.h): whole blocks as they arrive, the rest at
// the end.
class IdeaCbcTransform : public ByteTransform {
public:
    IdeaCbcTransform(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, CipherDirection direction)
        : cipher_(key.data(), iv.data(), direction) {}

    // Joins pending and new bytes at the end of out and enciphers them there in place: 3 pending
    // and 10 new bytes make 13, of which 8 are processed and 5 go back to pending_. What out held
    // before is untouched.
    void update(const char* data, size_t size, ByteOutput& out) override {
        const size_t at = out.size();
        out.insert(out.end(), pending_.begin(), pending_.end());
        out.insert(out.end(), data, data + size);
        const size_t whole = (out.size() - at) / IdeaCbc::BlockSize * IdeaCbc::BlockSize;
        // Must come before the resize, which cuts these bytes off.
        pending_.assign(out.data() + at + whole, out.size() - at - whole);
        out.resize(at + whole);
        cipher_.blocks(reinterpret_cast<uint8_t*>(out.data()) + at, whole);
    }

    void finish(ByteOutput& out) override {
        const size_t at = out.size();
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        // At most 7 bytes are left here, possibly none; the length does not change.
        cipher_.tail(reinterpret_cast<uint8_t*>(out.data()) + at, out.size() - at);
    }

private:
    IdeaCbc cipher_;
    std::string pending_;
};

}  // namespace

// Works on the stream buffer directly, so the stream's state flags stay as they are. CBC makes
// this cheap: a plain block depends only on its own cipher block and the one before.
bool CheckAesPaddingFirst(std::istream& source, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    constexpr size_t Block = AesCbc::Block;
    std::streambuf* buf = source.rdbuf();
    if (!buf || !source.good()) return false;
    const std::streampos start = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (start == std::streampos(-1)) return false;
    const std::streampos end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    // Runs before each later throw or return, so the caller finds the source at its old position
    // whatever the result.
    const auto restore = [&] {
        if (buf->pubseekpos(start, std::ios::in) != start)
            throw std::runtime_error("Read failed on the source stream: cannot return to the encrypted data");
    };
    if (end == std::streampos(-1)) {
        restore();
        return false;
    }
    const std::streamoff size = end - start;
    if (size == 0 || size % static_cast<std::streamoff>(Block) != 0) {
        restore();
        AesCbc::Truncated();
    }
    // The last block and the block before it (the initial vector when there is none).
    char tail[2 * Block];
    // For 48 remaining bytes the last 32 are read: bytes 16 to 31 serve as the vector and 32 to 47
    // are decrypted. For 16 bytes only that block is read and iv is used.
    const std::streamoff take = size >= static_cast<std::streamoff>(2 * Block) ? 2 * Block : Block;
    const bool read = buf->pubseekpos(end - take, std::ios::in) == end - take && buf->sgetn(tail, take) == take;
    restore();
    if (!read) throw std::runtime_error("Read failed on the source stream");
    // Cuts a 17-byte vector to 16; one that is too short stays short and is refused by
    // MakeCipherTransform.
    const std::vector<uint8_t> chain = take == Block
                                           ? std::vector<uint8_t>(iv.begin(), iv.begin() + std::min(iv.size(), Block))
                                           : std::vector<uint8_t>(tail, tail + Block);
    const ByteTransformPtr last = MakeCipherTransform("AES256", key, chain, CipherDirection::Decrypt);
    ByteOutput plain;
    last->update(tail + take - Block, Block, plain);
    // update only holds the single block back; the decryption and padding check happen here, and
    // the plain bytes are dropped.
    last->finish(plain);
    return true;
}

ByteTransformPtr MakeCipherTransform(const std::string& cipher, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& iv, CipherDirection direction) {
    if (cipher == "AES256") {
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
