// The installer signature check on arbitrary bytes: a downloaded "<file>.sig" text checked against
// a fixed installer digest and signer, and a signer entry of the settings ("name:hex key"). A
// text verifies only when it holds the signer's own commitment R (the hex of its signature's
// first half); nothing crashes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/InstallerSignature.h"

namespace {

using namespace vorm::platform::codesign;

void check(bool condition) {
    if (!condition) std::abort();
}

// The installer digest 00 01 .. 3f, the signer "Harlund" (secret seed 01 08 0f .. d9) and its
// signature of the digest; a second signer of another key.
struct Fixed {
    Digest digest{};
    std::vector<Signer> signers{
        *parseSigner("Other:2cb18b737e300cb4dd26aefc1e5b5557de7f4af3612195843c6343b5ba0d4936"),
        *parseSigner("Harlund:e4030998cfd5ad1723c169f956aa0b9eb8619b5992bd612c2af428ebc79f8df0")};
    std::string signature =
        "b279255b912e5b97afd43626d1191c17b135fdd265a93ac96f8543f913dbcb2d"
        "688f870a24561b538ecd1c7f3224adc2982faf9b058f50ce5bbdfeb0f0bc9802";

    Fixed() {
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i);
        check(verifiedSigner(digest, signature, signers) == std::optional<std::string>("Harlund"));
    }
};

std::string lowerWithoutBlanks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixed fixed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto signer = verifiedSigner(fixed.digest, text, fixed.signers);
    if (signer) {
        check(*signer == "Harlund");
        check(lowerWithoutBlanks(text).find(fixed.signature.substr(0, 64)) != std::string::npos);
    }
    check(!verifiedSigner(fixed.digest, text, {}));
    if (const auto parsed = parseSigner(text)) {
        check(!parsed->name.empty());
        check(lowerWithoutBlanks(text).size() >= 64);
    }
    if (const auto bytes = fromHex(text)) check(toHex(bytes->data(), bytes->size()).size() == 2 * bytes->size());
    return 0;
}
