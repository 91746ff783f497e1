#pragma once
// The user's client certificates, the Linux form of the Windows certificate store: PEM files,
// each holding one certificate and its private key, in the private folder
// "%APPDATA%/Harlund/Vorm/ClientCertificates" (APPDATA mapped as in platform/env). A folder that
// another user owns or that others may read is not used. Certificates are offered in file-name
// order.
#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cef/CefRequest.h"
#include "platform/cef/webkit/GObjectPtr.h"

class CefTlsCertificate : public CefX509Certificate {
public:
    explicit CefTlsCertificate(GTlsCertificate* certificate);
    CefRefPtr<CefX509CertPrincipal> GetSubject() override { return subject_; }
    CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return issuer_; }
    GTlsCertificate* tls() const { return certificate_.get(); }

private:
    GObjectPtr<GTlsCertificate> certificate_;
    CefRefPtr<CefX509CertPrincipal> subject_, issuer_;
    IMPLEMENT_REFCOUNTING(CefTlsCertificate);
};

std::filesystem::path CefClientCertificateFolder();
// The certificates of the folder; whyNot tells (for the log) why some or all were left out.
std::vector<CefRefPtr<CefTlsCertificate>> CefLoadClientCertificates(const std::filesystem::path& folder,
                                                                    std::string& whyNot);
// The value of the first CN attribute of a distinguished name ("CN=Test CA,O=Vorm"); "" without.
std::string CefCommonNameOf(const std::string& distinguishedName);
