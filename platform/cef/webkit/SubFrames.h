#pragma once
// Sub-frames in the browser process. The engine's view reports only the main frame's loads; a
// sub-frame's load shows as a navigation decision naming its address and then as a resource of
// that address that the engine marks as a navigation (a page's own request for the address is
// none), whose end tells how the load went: failed, failed on the server's certificate, or
// finished (so does an error status the view refused to download, with that status). An address
// the engine refuses outright (a restricted port) starts no load: the page tells of it. A
// sub-frame is known by that address: loading into it asks the web process to find the frame
// element that shows it.
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/cef/CefBrowser.h"

class CefSubFrameLoads {
public:
    using Failed = std::function<void(const std::string& url, cef_errorcode_t code, const std::string& text)>;
    using Ended = std::function<void(const std::string& url, int httpStatus)>;
    // The server's certificate failed its check: errors tells how.
    using TlsFailed =
        std::function<void(const std::string& url, GTlsCertificate* certificate, GTlsCertificateFlags errors)>;

    CefSubFrameLoads(WebKitWebView* view, Failed failed, Ended ended, TlsFailed tlsFailed);
    ~CefSubFrameLoads();  // nothing is reported after this
    // A message of the page that the engine refused a sub-frame's address: reported as failed.
    // False for any other message.
    bool onPageMessage(WebKitUserMessage* message);
    CefSubFrameLoads(const CefSubFrameLoads&) = delete;
    CefSubFrameLoads& operator=(const CefSubFrameLoads&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The sub-frame of the view that loads url; valid while isValid says so.
CefRefPtr<CefFrame> CefCreateSubFrame(WebKitWebView* view, std::function<bool()> isValid, const std::string& url);
// Sends a user message to the view's page; params is a floating variant or none.
void CefSendToPage(WebKitWebView* view, const char* name, GVariant* params = nullptr);
