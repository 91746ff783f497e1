#pragma once
// The browser client: the list of open browsers, the exit handshake with the page, the window's
// caption, icon and style, console messages, load errors and the error page.
#include <list>
#include <string>

#include "platform/cef/CefClient.h"

class NativeClient : public CefClient,
                     public CefContextMenuHandler,
                     public CefDisplayHandler,
                     public CefLifeSpanHandler,
                     public CefRequestHandler,
                     public CefLoadHandler,
                     public CefDownloadHandler {
public:
    NativeClient() = default;
    ~NativeClient() override;

    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                          const CefString& source, int line) override;

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;

    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // Lets the main window close and asks every listed browser to close. Any thread.
    void CloseAllBrowsers(bool forceClose);
    // The pages run without the render library: no page can answer "Exit", so the main window
    // closes when asked.
    void SetNoRenderSide() { noRenderSide_ = true; }
    void ShowErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int code);

    // Log level of a console message's severity (levels outside the table: 0).
    static int ConsoleLogLevel(int severity);
    // The text after the last "/" of a console source; the whole source without one, or when
    // the only "/" is its first character.
    static std::string ConsoleFilePart(const std::string& source);

    const std::string& RetryUrl() const { return retryUrl_; }
    bool ExitAllowed() const { return exitAllowed_; }
    size_t BrowserCount() const { return browserList_.size(); }

private:
    void closeAll(bool forceClose, bool mayPost);

    std::list<CefRefPtr<CefBrowser>> browserList_;
    std::string retryUrl_;
    bool exitAllowed_ = false;
    bool rendererGone_ = false;  // the main page's web process ended: nobody can answer "Exit"
    bool noRenderSide_ = false;
    IMPLEMENT_REFCOUNTING(NativeClient);
};
