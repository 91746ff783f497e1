/*
 * Turns a file into a SHA-512 digest, signs that digest with Ed25519 and finds which of a list of
 * signers made a given signature. Keys, digests and signatures travel as fixed-size byte arrays;
 * an operation wraps them in libgcrypt S-expressions, calls the library and copies the result out
 * before the expression is released. The public functions that use the library run initialise
 * first, so callers need no set-up order of their own. Library failures while hashing, signing or
 * making a key throw, whereas a malformed signature text or a signer whose key does not fit ends
 * in an empty result.
 */
#include "platform/codesign/InstallerSignature.h"

#include <gcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vorm::platform::codesign {

namespace {

// The function-local static runs the set-up once, even when several threads call at the same time.
// If the version check throws, the static stays unset and the next call tries again.
void initialise() {
    static const bool done = [] {
        // libgcrypt wants this call before its other functions, as it also sets up the library's
        // internals. A null result means that the loaded library is older than the headers used
        // here.
        if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt version mismatch");
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)done;
}

struct SexpDeleter {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

// Zero is success. what names the step that failed and leads the exception's text.
void check(gcry_error_t error, const char* what) {
    if (error) throw std::runtime_error(std::string(what) + ": " + gcry_strerror(error));
}

// The bytes of the first element after token in sexp (such as "q" or "r").
std::vector<uint8_t> tokenBytes(gcry_sexp_t sexp, const char* token) {
    Sexp found(gcry_sexp_find_token(sexp, token, 0));
    if (!found) throw std::runtime_error(std::string("no ") + token + " in key");
    size_t size = 0;
    // The pointer leads into found and the data has no terminating zero, hence the size. The
    // returned vector copies the bytes before found is released.
    const char* data = gcry_sexp_nth_data(found.get(), 1, &size);
    if (!data) throw std::runtime_error(std::string("empty ") + token);
    return {reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size};
}

// Ed25519 points may come with the 0x40 prefix of the native form.
PublicKey point(std::vector<uint8_t> bytes) {
    // The size decides first: a 32-byte key that happens to begin with 0x40 is already whole and
    // keeps that byte.
    if (bytes.size() == 33 && bytes[0] == 0x40) bytes.erase(bytes.begin());
    if (bytes.size() != 32) throw std::runtime_error("unexpected Ed25519 key size");
    PublicKey key{};
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
}

Sexp secretKeySexp(const SecretKey& key) {
    gcry_sexp_t sexp = nullptr;
    // Each %b takes a length as int and then a pointer. Bytes 0 to 31 of the key are the seed (d)
    // and bytes 32 to 63 the public key (q).
    check(gcry_sexp_build(&sexp, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                          key.data() + 32, 32, key.data()),
          "secret key");
    return Sexp(sexp);
}

Sexp messageSexp(const Digest& digest) {
    gcry_sexp_t sexp = nullptr;
    // The digest itself is the message that Ed25519 signs; the sha512 named here is the hash
    // inside the scheme. sign and verifiedSigner both build their message here, because signatures
    // stop verifying if the two forms differ.
    check(gcry_sexp_build(&sexp, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(digest.size()), digest.data()),
          "message");
    return Sexp(sexp);
}

// A public key that no signing key gives and that libgcrypt must not be handed (some of them end
// the process inside it): a y coordinate of p or more, or a point of small order.
bool unusableKey(const PublicKey& key) {
    PublicKey y = key;
    y[31] &= 0x7f;  // the sign bit of x
    // The key is little-endian, so y[31] is the top byte. With it at 0x7f and bytes 1 to 30 at
    // 0xff, y is 2^255 - 256 + y[0], which reaches 2^255 - 19 at y[0] = 237 = 0xed.
    bool allOnes = y[31] == 0x7f && y[0] >= 0xed;
    for (size_t i = 1; i < 31 && allOnes; ++i) allOnes = y[i] == 0xff;
    if (allOnes) return true;  // y >= 2^255 - 19
    static const PublicKey smallOrder[] = {
        {},
        {1},
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
         0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
        {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
         0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    };
    // y has lost its sign bit, so one entry covers both keys that share a y coordinate.
    for (const PublicKey& point : smallOrder)
        if (y == point) return true;
    return false;
}

}  // namespace

std::string toHex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high half comes first: 0xa5 gives "a5".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::optional<std::vector<uint8_t>> fromHex(std::string_view text) {
    // Empty text passes and gives an empty vector, so a caller that needs a certain length must
    // check the size as well.
    if (text.size() % 2) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "7f" gives 7 and 15, hence 7 * 16 + 15 = 127.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<Signer> parseSigner(std::string_view text) {
    // The last colon splits the text, as the hex part holds none: "a:b:" and 64 digits give the
    // name "a:b".
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto key = fromHex(text.substr(colon + 1));
    if (!key || key->size() != 32) return std::nullopt;
    Signer signer;
    signer.name = std::string(text.substr(0, colon));
    std::memcpy(signer.publicKey.data(), key->data(), 32);
    return signer;
}

Digest sha512(int fd) {
    initialise();
    gcry_md_hd_t hash = nullptr;
    check(gcry_md_open(&hash, GCRY_MD_SHA512, 0), "hash");
    // Closes the hash handle on every way out, including the throw after a failed read.
    std::unique_ptr<gcry_md_handle, void (*)(gcry_md_hd_t)> owner(hash, gcry_md_close);
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read before any data arrives is no failure; the same read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(errno));
        if (n == 0) break;
        gcry_md_write(hash, buffer.data(), static_cast<size_t>(n));
    }
    Digest digest{};
    // gcry_md_read finishes the hash and returns memory of the handle, so the digest is copied
    // before owner closes it.
    std::memcpy(digest.data(), gcry_md_read(hash, GCRY_MD_SHA512), digest.size());
    return digest;
}

std::optional<std::array<uint8_t, 64>> parseSignature(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    // Only the ends were trimmed: a blank between the digits makes fromHex fail.
    const auto bytes = fromHex(text);
    if (!bytes || bytes->size() != 64) return std::nullopt;
    std::array<uint8_t, 64> signature{};
    std::memcpy(signature.data(), bytes->data(), signature.size());
    return signature;
}

std::optional<std::string> verifiedSigner(const Digest& digest, std::string_view signatureText,
                                          const std::vector<Signer>& signers) {
    initialise();
    const auto signature = parseSignature(signatureText);
    if (!signature) return std::nullopt;
    gcry_sexp_t built = nullptr;
    // A failure here counts as "no signature" and does not throw, unlike one in messageSexp below.
    if (gcry_sexp_build(&built, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature->data(), 32,
                        signature->data() + 32))
        return std::nullopt;
    const Sexp sig(built);
    const Sexp message = messageSexp(digest);
    for (const auto& signer : signers) {
        // This comes before the key expression is built, so such a key does not reach libgcrypt,
        // and the signers after it still get their turn.
        if (unusableKey(signer.publicKey)) continue;
        gcry_sexp_t key = nullptr;
        if (gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                            signer.publicKey.data()))
            continue;
        const Sexp owner(key);
        // Any other result, a mismatch or an error, moves on to the next signer. If two entries
        // hold the same key, the name of the earlier one is returned.
        if (gcry_pk_verify(sig.get(), message.get(), key) == 0) return signer.name;
    }
    return std::nullopt;
}

SecretKey generateKey() {
    initialise();
    gcry_sexp_t parameters = nullptr, pair = nullptr;
    check(gcry_sexp_build(&parameters, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"), "key parameters");
    const Sexp parameterOwner(parameters);
    check(gcry_pk_genkey(&pair, parameters), "key generation");
    const Sexp pairOwner(pair);
    // The pair holds a public and a private part. Narrowing to the private one first takes "d" and
    // "q" from the same list.
    Sexp secret(gcry_sexp_find_token(pair, "private-key", 0));
    if (!secret) throw std::runtime_error("no secret key generated");
    const std::vector<uint8_t> seed = tokenBytes(secret.get(), "d");
    if (seed.size() != 32) throw std::runtime_error("unexpected Ed25519 seed size");
    SecretKey key{};
    std::memcpy(key.data(), seed.data(), 32);
    const PublicKey pub = point(tokenBytes(secret.get(), "q"));
    std::memcpy(key.data() + 32, pub.data(), 32);
    return key;
}

PublicKey publicKeyOf(const SecretKey& key) {
    PublicKey pub{};
    // The stored half is copied, not computed from the seed, so the two halves of key must belong
    // together.
    std::memcpy(pub.data(), key.data() + 32, pub.size());
    return pub;
}

std::string sign(const SecretKey& key, const Digest& digest) {
    initialise();
    const Sexp secret = secretKeySexp(key);
    const Sexp message = messageSexp(digest);
    gcry_sexp_t result = nullptr;
    check(gcry_pk_sign(&result, message.get(), secret.get()), "signing");
    const Sexp owner(result);
    std::vector<uint8_t> r = tokenBytes(result, "r"), s = tokenBytes(result, "s");
    if (r.size() != 32 || s.size() != 32) throw std::runtime_error("unexpected Ed25519 signature size");
    // R and S join to 64 bytes, which give 128 digits; verifiedSigner splits them again at byte
    // 32.
    r.insert(r.end(), s.begin(), s.end());
    return toHex(r.data(), r.size());
}

}  // namespace vorm::platform::codesign
