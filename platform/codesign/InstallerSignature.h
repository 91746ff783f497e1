#pragma once
// Signed installers, the Linux form of a code signature: a detached Ed25519 signature over the
// SHA-512 digest of the installer file, written as 128 hex digits (R then S; blanks and line
// ends around them are ignored). A signer is "name:public key" with the 32-byte public key in
// 64 hex digits. All cryptography is libgcrypt's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorm::platform::codesign {

using Digest = std::array<uint8_t, 64>;
using PublicKey = std::array<uint8_t, 32>;
// The 32-byte secret seed followed by the public key (as one 128-digit hex text in key files).
using SecretKey = std::array<uint8_t, 64>;

struct Signer {
    std::string name;
    PublicKey publicKey{};
};

// "name:hex public key"; nullopt when the name is empty or the key is not 64 hex digits.
std::optional<Signer> parseSigner(std::string_view text);

// SHA-512 of everything readable from fd, from its current position. Throws std::runtime_error
// when a read fails.
Digest sha512(int fd);

// The 64 bytes of a signature text; nullopt when the text is no signature (not 128 hex digits).
std::optional<std::array<uint8_t, 64>> parseSignature(std::string_view text);

// The signer of signatureText over digest, the first of signers whose key verifies it; nullopt
// when none does or the text is no signature. A key that no signing key gives (y of 2^255 - 19 or
// more, a point of small order) verifies nothing.
std::optional<std::string> verifiedSigner(const Digest& digest, std::string_view signatureText,
                                          const std::vector<Signer>& signers);

// A new key pair from the system's random source.
SecretKey generateKey();
PublicKey publicKeyOf(const SecretKey& key);
// The signature text (128 hex digits) over digest.
std::string sign(const SecretKey& key, const Digest& digest);

// Lower-case hex of bytes, and back (nullopt for an odd length or a non-hex digit).
std::string toHex(const uint8_t* bytes, size_t size);
std::optional<std::vector<uint8_t>> fromHex(std::string_view text);

}  // namespace vorm::platform::codesign
