// The browser client's answers about identity and trust: authentication, certificate errors and
// the client certificate.
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "NativeClient/browser/CertificatePolicy.h"
#include "NativeClient/browser/NativeClient.h"
#include "NativeClient/common/DeveloperMode.h"
#include "outside/Skarn/CLog.h"

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The host of the start page, lower case; "" when it has none.
std::string startHost() {
    // Worked out at each call, since the start URL depends on the current role and on developer
    // mode.
    const std::string url = GetStartUrl(CefCommandLine::GetGlobalCommandLine());
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return "";
    const char* host = g_uri_get_host(uri);
    // The host text belongs to uri, so it is copied before the unref.
    std::string result = host ? lower(host) : "";
    g_uri_unref(uri);
    return result;
}

}  // namespace

// Answers with the command line's "username" and "password", but only to a proxy or the start
// page's host, and only once for each login space. Returning true without calling Continue cancels
// the request.
bool NativeClient::GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool isProxy, const CefString& host,
                                      int port, const CefString& realm, const CefString&,
                                      CefRefPtr<CefAuthCallback> callback) {
    VORM_LOG_OBJ(Vorm::logDEBUG, "NativeClient::GetAuthCredentials")
        << host << " isProxy: " << (isProxy ? "true" : "false");
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    const std::string username = commandLine ? commandLine->GetSwitchValue("username") : "";
    const std::string password = commandLine ? commandLine->GetSwitchValue("password") : "";
    if (username.empty() || password.empty()) return true;  // released unanswered: cancelled
    // Keeps the credentials from other hosts whose content a page loads. Only the host is
    // compared, not the port; a proxy is exempt because its host normally differs from the start
    // page's.
    if (!isProxy && lower(host) != startHost()) {
        VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::GetAuthCredentials")
            << "No credentials for " << host << ": not the start page's host";
        return true;
    }
    // The key has the form "server host:443 realm". The host is in lower case so that another
    // spelling does not count as a new space, while another port or realm gets its own attempt.
    const std::string space = std::string(isProxy ? "proxy " : "server ") + lower(host) + ":" + std::to_string(port) +
                              " " + std::string(realm);
    // A second request for the same space means that the first answer was not accepted; answering
    // again could repeat the same rejected login without end.
    if (!answeredAuth_.insert(space).second) {
        VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::GetAuthCredentials")
            << "Credentials rejected by " << host << "; not sent again";
        return true;
    }
    callback->Continue(username, password);
    return true;
}

// Returning false makes CEF cancel the request, whatever the certificate error is; there are no
// exceptions by host or code.
bool NativeClient::OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t, const CefString&, CefRefPtr<CefSSLInfo>,
                                      CefRefPtr<CefCallback>) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnCertificateError");
    return false;
}

// Offers the first certificate that any policy value accepts. The order of the certificates
// decides first, that of the values second. Each path calls Select and returns true, so CEF never
// falls back to its own choice.
bool NativeClient::OnSelectClientCertificate(CefRefPtr<CefBrowser>, bool, const CefString& host, int port,
                                             const CefX509CertificateList& certificates,
                                             CefRefPtr<CefSelectClientCertificateCallback> callback) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnSelectClientCertificate");
    const std::vector<std::string> values = ReadRegistryValues(ClientCertificatePolicyKey(IsWow64()));
    for (const auto& certificate : certificates) {
        auto issuer = certificate->GetIssuer();
        // A certificate without an issuer is compared with an empty name.
        const std::string issuerName = issuer ? std::string(issuer->GetCommonName()) : "";
        for (const auto& value : values) {
            if (IsValidClientCertificate(value, host, port, issuerName)) {
                callback->Select(certificate);
                return true;
            }
        }
    }
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnSelectClientCertificate")
        << "No policy definition found for certificate selection";
    callback->Select(nullptr);  // no certificate rather than any
    return true;
}

bool NativeClient::IsValidClientCertificate(const std::string& value, const std::string& host, int port,
                                            const std::string& issuerCommonName) {
    VORM_LOG(Vorm::logTRACE, "NativeClient::IsValidClientCertificate");
    std::string pattern, issuer, why;
    // An unreadable value counts as no match, so the caller goes on to the remaining values.
    if (!ReadCertificatePolicy(value, pattern, issuer, why)) {
        VORM_LOG(Vorm::logWARNING, "NativeClient::IsValidClientCertificate") << "Policy value skipped: " << why;
        return false;
    }
    // Both conditions must hold, and the issuer is compared exactly: "Plant CA" does not match
    // "plant ca".
    return UrlPatternMatches(pattern, host, port) && issuer == issuerCommonName;
}
