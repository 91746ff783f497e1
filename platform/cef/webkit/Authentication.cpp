/*
 * Puts the engine's authentication requests and certificate errors to the client's request handler
 * and carries its decision back. A request is wrapped in a callback whose RequestAnswer replies at
 * most once, whether the handler decides during the call, later, or drops the callback. A
 * certificate error is wrapped in a callback that can record an exception for the host in the web
 * context and start a new load, since the failed one is not resumed. A handler that returns false
 * has declined, and the functions at the end then settle the matter themselves.
 */
#include "platform/cef/webkit/Authentication.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "platform/cef/webkit/ClientCertificates.h"
#include "platform/cef/webkit/ErrorCodes.h"
#include "platform/cef/webkit/GObjectPtr.h"

namespace {

// Answers one request once. Released unanswered, the request goes on without credentials: the
// server's refusal (such as its 401 page) is what loads.
class RequestAnswer {
public:
    // Holds its own reference, because the handler may answer long after the engine's signal has
    // returned.
    explicit RequestAnswer(WebKitAuthenticationRequest* request)
        : request_(GObjectPtr<WebKitAuthenticationRequest>::retain(request)) {}
    ~RequestAnswer() { authenticate(nullptr); }
    void authenticate(WebKitCredential* credential) {
        // The first answer wins. The destructor comes through here too, so it adds nothing once
        // authenticate or cancel has run.
        if (answered_) return;
        answered_ = true;
        webkit_authentication_request_authenticate(request_.get(), credential);
    }
    void cancel() {
        if (answered_) return;
        answered_ = true;
        webkit_authentication_request_cancel(request_.get());
    }

private:
    GObjectPtr<WebKitAuthenticationRequest> request_;
    bool answered_ = false;
};

// Cancel and Abort differ: Cancel lets the request go on without a credential, while Abort cancels
// the request itself.
class AuthCallback : public CefAuthCallback {
public:
    explicit AuthCallback(WebKitAuthenticationRequest* request) : answer_(request) {}
    void Continue(const CefString& username, const CefString& password) override {
        WebKitCredential* credential =
            webkit_credential_new(username.c_str(), password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        answer_.authenticate(credential);
        // The engine does not take over the credential passed to it, so it is freed here, even
        // when the answer was dropped as a second one.
        webkit_credential_free(credential);
    }
    void Cancel() override { answer_.authenticate(nullptr); }
    // The request fails outright.
    void Abort() { answer_.cancel(); }

private:
    RequestAnswer answer_;
    IMPLEMENT_REFCOUNTING(AuthCallback);
};

class CertificateCallback : public CefSelectClientCertificateCallback {
public:
    CertificateCallback(WebKitAuthenticationRequest* request, std::vector<CefRefPtr<CefTlsCertificate>> offered)
        : answer_(request), offered_(std::move(offered)) {}
    ~CertificateCallback() override { answer_.authenticate(nullptr); }
    void Select(CefRefPtr<CefX509Certificate> certificate) override {
        // Matches by object identity, not by content: the handler must hand back an object from
        // the list it was given. An equal certificate wrapped in another object counts as not
        // offered, and null matches nothing.
        for (const auto& candidate : offered_) {
            if (certificate.get() != candidate.get()) continue;
            WebKitCredential* credential =
                webkit_credential_new_for_certificate(candidate->tls(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            answer_.authenticate(credential);
            webkit_credential_free(credential);
            return;
        }
        answer_.authenticate(nullptr);  // none, or one that was not offered: no certificate
    }

private:
    RequestAnswer answer_;
    std::vector<CefRefPtr<CefTlsCertificate>> offered_;
    IMPLEMENT_REFCOUNTING(CertificateCallback);
};

// Trusts the certificate for the host of uri from now on; false when uri cannot be read.
bool TrustForHostOf(WebKitWebView* view, GTlsCertificate* certificate, const std::string& uri) {
    // g_uri_parse accepts absolute addresses only; anything else gives null and no exception is
    // recorded.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    // The exception is for this certificate and host name alone; a port such as 8443 in uri plays
    // no part. An address without a host, such as about:blank, records nothing but still gives
    // true, so the caller loads it.
    if (const char* host = g_uri_get_host(parsed))
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host);
    // host points into parsed, so this release has to come after its last use.
    g_uri_unref(parsed);
    return true;
}

class TlsCallback : public CefCallback {
public:
    TlsCallback(WebKitWebView* view, GTlsCertificate* certificate, std::string uri)
        : view_(GObjectPtr<WebKitWebView>::retain(view)),
          certificate_(GObjectPtr<GTlsCertificate>::retain(certificate)),
          uri_(std::move(uri)) {}
    // Trusts the certificate for the host from now on and loads the address again.
    void Continue() override {
        // The exception must be recorded before the load starts, or the new load would fail the
        // same check.
        if (!TrustForHostOf(view_.get(), certificate_.get(), uri_)) return;
        webkit_web_view_load_uri(view_.get(), uri_.c_str());
    }
    // Nothing to undo: the load has already stopped and no exception was recorded.
    void Cancel() override {}

private:
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GTlsCertificate> certificate_;
    const std::string uri_;
    IMPLEMENT_REFCOUNTING(TlsCallback);
};

// For a sub-frame: trusting the certificate loads the frame's address into it again; refusing it
// shows the load's failure.
class SubFrameTlsCallback : public CefCallback {
public:
    SubFrameTlsCallback(WebKitWebView* view, GTlsCertificate* certificate, std::string uri,
                        CefRefPtr<CefFrame> frame, std::function<void()> refused)
        : view_(GObjectPtr<WebKitWebView>::retain(view)),
          certificate_(GObjectPtr<GTlsCertificate>::retain(certificate)),
          uri_(std::move(uri)),
          frame_(std::move(frame)),
          refused_(std::move(refused)) {}
    void Continue() override {
        // refused_ doubles as the mark that no decision has been made yet, so it must not be empty
        // at construction. Continue and Cancel both clear it, and whichever comes second does
        // nothing.
        if (!refused_) return;
        refused_ = nullptr;
        if (!TrustForHostOf(view_.get(), certificate_.get(), uri_)) return;
        frame_->LoadURL(uri_);
    }
    void Cancel() override {
        // The member is emptied before the function runs, so a call back into this object from
        // inside refused() finds the matter decided.
        if (auto refused = std::exchange(refused_, nullptr)) refused();
    }

private:
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GTlsCertificate> certificate_;
    const std::string uri_;
    CefRefPtr<CefFrame> frame_;
    std::function<void()> refused_;
    IMPLEMENT_REFCOUNTING(SubFrameTlsCallback);
};

class TlsInfo : public CefSSLInfo {
public:
    explicit TlsInfo(GTlsCertificate* certificate) : certificate_(new CefTlsCertificate(certificate)) {}
    CefRefPtr<CefX509Certificate> GetX509Certificate() override { return certificate_; }

private:
    CefRefPtr<CefX509Certificate> certificate_;
    IMPLEMENT_REFCOUNTING(TlsInfo);
};

// Gives the handler's scheme argument. Client certificate schemes do not get here, as
// CefAuthenticate returns before asking for a name.
std::string schemeName(WebKitAuthenticationScheme scheme) {
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
            return "basic";
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
            return "digest";
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
            return "ntlm";
        case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
            return "negotiate";
        default:
            return "";
    }
}

}  // namespace

// client must not be null, though its request handler may be. TRUE tells the engine that the
// answer comes through the callback, possibly after this has returned.
gboolean CefAuthenticate(WebKitAuthenticationRequest* request, CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefClient> client) {
    auto handler = client->GetRequestHandler();
    const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    const std::string host = webkit_authentication_request_get_host(request);
    const int port = static_cast<int>(webkit_authentication_request_get_port(request));
    const bool proxy = webkit_authentication_request_is_for_proxy(request);

    if (scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED) {
        std::string whyNot;
        auto offered = CefLoadClientCertificates(CefClientCertificateFolder(), whyNot);
        // A problem with the store is only reported: the handler is still asked, with whatever was
        // loaded.
        if (!whyNot.empty()) std::fprintf(stderr, "Client certificates: %s\n", whyNot.c_str());
        // Copied before offered is moved into the callback. Both lists then share the same
        // certificate objects, which the comparison in Select relies on.
        CefX509CertificateList list(offered.begin(), offered.end());
        CefRefPtr<CertificateCallback> callback(new CertificateCallback(request, std::move(offered)));
        if (!handler || !handler->OnSelectClientCertificate(browser, proxy, host, port, list, callback))
            callback->Select(nullptr);
        return TRUE;
    }
    // Created only once the certificate branch is ruled out: a second RequestAnswer for the same
    // request would send a reply of its own when released.
    CefRefPtr<AuthCallback> callback(new AuthCallback(request));
    // No handler call here asks for a PIN, so the request is cancelled outright.
    if (scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
        callback->Abort();
        return TRUE;
    }
    std::string origin;
    if (WebKitSecurityOrigin* securityOrigin = webkit_authentication_request_get_security_origin(request)) {
        // The text is newly allocated and is null for an origin that cannot be represented, hence
        // the check and the g_free.
        gchar* text = webkit_security_origin_to_string(securityOrigin);
        origin = text ? text : "";
        g_free(text);
        webkit_security_origin_unref(securityOrigin);
    }
    const gchar* realm = webkit_authentication_request_get_realm(request);
    if (!handler || !handler->GetAuthCredentials(browser, origin, proxy, host, port, realm ? realm : "",
                                                 schemeName(scheme), callback))
        callback->Cancel();
    return TRUE;
}

// FALSE, also given without a handler or certificate, leaves the engine to report the failed load;
// TRUE means the handler has taken the decision on.
gboolean CefTlsErrors(WebKitWebView* view, const gchar* failingUri, GTlsCertificate* certificate,
                      GTlsCertificateFlags errors, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client) {
    auto handler = client->GetRequestHandler();
    if (!handler || !certificate) return FALSE;
    const std::string uri = failingUri ? failingUri : "";
    CefRefPtr<CefSSLInfo> info(new TlsInfo(certificate));
    CefRefPtr<CefCallback> callback(new TlsCallback(view, certificate, uri));
    return handler->OnCertificateError(browser, CefCertificateErrorCode(errors), uri, info, callback) ? TRUE : FALSE;
}

// refused must be callable, as it may run before this returns. Otherwise the callback keeps a copy
// until the handler decides.
void CefSubFrameTlsErrors(WebKitWebView* view, const std::string& uri, GTlsCertificate* certificate,
                          GTlsCertificateFlags errors, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client,
                          CefRefPtr<CefFrame> frame, std::function<void()> refused) {
    auto handler = client->GetRequestHandler();
    if (!handler || !certificate) {
        refused();
        return;
    }
    CefRefPtr<CefSSLInfo> info(new TlsInfo(certificate));
    CefRefPtr<SubFrameTlsCallback> callback(new SubFrameTlsCallback(view, certificate, uri, frame, refused));
    // Goes through Cancel rather than calling refused() directly: if the handler already used the
    // callback and then returned false, refused_ is empty and the refusal is not reported twice.
    if (!handler->OnCertificateError(browser, CefCertificateErrorCode(errors), uri, info, callback)) callback->Cancel();
}
