#pragma once
// Authentication requests and certificate errors of a view through the client's request handler:
// user name and password (server or proxy), the client certificate of the store, and a server
// certificate that failed its check (refused unless the handler lets it pass).
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/cef/CefClient.h"
#include "platform/cef/webkit/ErrorCodes.h"

// The view's "authenticate" signal; always handled (TRUE): unanswered requests are cancelled.
gboolean CefAuthenticate(WebKitAuthenticationRequest* request, CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefClient> client);

// The view's "load-failed-with-tls-errors" signal; FALSE lets the load fail.
gboolean CefTlsErrors(WebKitWebView* view, const gchar* failingUri, GTlsCertificate* certificate,
                      GTlsCertificateFlags errors, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client);

// A sub-frame's resource failed its certificate check: the handler is asked as for the main frame;
// refused (now or through the callback), refused() runs; trusted, the frame loads uri again.
void CefSubFrameTlsErrors(WebKitWebView* view, const std::string& uri, GTlsCertificate* certificate,
                          GTlsCertificateFlags errors, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client,
                          CefRefPtr<CefFrame> frame, std::function<void()> refused);
