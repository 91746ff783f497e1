// What a server or the machine's policy hands the browser client, on arbitrary bytes: a policy
// value and a host (before and after the first line end), a suggested download name and an
// installer signature. Nothing crashes; a cleaned name is a plain, non-empty file name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "NativeClient/browser/CertificatePolicy.h"
#include "NativeClient/browser/Installers.h"
#include "platform/codesign/InstallerSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t line = text.find('\n');
    const std::string value = text.substr(0, line);
    const std::string host = line == std::string::npos ? "" : text.substr(line + 1);

    std::string pattern, issuer, why;
    if (ReadCertificatePolicy(value, pattern, issuer, why))
        UrlPatternMatches(pattern, host, 443);
    else if (why.empty())
        std::abort();
    UrlPatternMatches(value, host, 8443);

    const std::string name = CleanDownloadName(text);
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) std::abort();
    GetFileExtension(name);

    vorm::platform::codesign::Digest digest{};
    if (vorm::platform::codesign::verifiedSigner(digest, text, {})) std::abort();  // no signer: never verified
    return 0;
}
