#pragma once
// The browser client: the list of open browsers, the exit handshake with the page, the window's
// caption, icon and style, console messages, load errors and the error page; the context menu and
// developer tools, authentication and certificates, downloads and installers.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "outside/Skarn/CLog.h"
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
    // The page cannot answer a close request at all (its process hangs): the page is ended and
    // every window closes, as if it had agreed.
    bool OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefUnresponsiveProcessCallback> callback) override;
    void OnRenderProcessResponsive(CefRefPtr<CefBrowser> browser) override;

    // Context menu: no items, or the three developer items with "enable-debugging".
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int commandId, int eventFlags) override;
    // A window captioned "DevTools" with this client; a point other than 0,0 inspects there.
    void ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspectElementAt);
    void CloseDevTools(CefRefPtr<CefBrowser> browser);

    // "username" and "password" answer the proxy and the start page's host, once per server,
    // realm and proxy: asked again, the answer was rejected and none is given.
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                            const CefString& host, int port, const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    // Certificate errors are always refused.
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError, const CefString& requestUrl,
                            CefRefPtr<CefSSLInfo> sslInfo, CefRefPtr<CefCallback> callback) override;
    // The first offered certificate that a policy value applies to; none when no value applies.
    bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host, int port,
                                   const CefX509CertificateList& certificates,
                                   CefRefPtr<CefSelectClientCertificateCallback> callback) override;
    // Whether the policy value (JSON) applies to host, port and the certificate's issuer CN.
    static bool IsValidClientCertificate(const std::string& value, const std::string& host, int port,
                                         const std::string& issuerCommonName);

    // Installers (decided here, once, from the cleaned suggested name) go without a dialog into
    // the private installer folder; everything else to the save dialog proposing Downloads.
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) override;
    // A complete installer fetches "<URL>.sig" the same way; with both, the installer starts
    // (Installers.h) and every window closes, or "Installation process failed" is logged. One
    // installer starts per run: once it has, every other installer download is refused (and
    // cancelled while in flight), with the reason in the log. A download that fails says why.
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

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
    static Vorm::TLogLevel ConsoleLogLevel(int severity);
    // The text after the last "/" of a console source; the whole source without one, or when
    // the only "/" is its first character.
    static std::string ConsoleFilePart(const std::string& source);

    const std::string& RetryUrl() const { return retryUrl_; }
    bool ExitAllowed() const { return exitAllowed_; }
    size_t BrowserCount() const { return browserList_.size(); }

    static constexpr int CommandShowDevTools = MENU_ID_USER_FIRST;
    static constexpr int CommandCloseDevTools = MENU_ID_USER_FIRST + 1;
    static constexpr int CommandInspectElement = MENU_ID_USER_FIRST + 2;

private:
    // An installer download or its signature's, by the download's id; a refused one that has not
    // reported yet, to be cancelled when it does.
    struct Download {
        enum class Kind { Installer, Signature, Refused } kind = Kind::Installer;
        std::string extension;
        std::string path;                           // of an installer: its file once complete
        uint32_t installer = 0;                     // of a signature: its installer's download
        CefRefPtr<CefDownloadItemCallback> cancel;  // while in flight
    };
    void closeAll(bool forceClose, bool mayPost);
    void installerFailed(const std::string& why);
    void refuseOtherInstallers();
    // The installer folder's path for name, or "name (n).ext" when a complete installer of this
    // run that still waits for its signature has that path.
    std::string unheldInstallerPath(const std::string& name) const;

    std::list<CefRefPtr<CefBrowser>> browserList_;
    std::string retryUrl_;
    bool exitAllowed_ = false;
    bool rendererGone_ = false;  // the main page's web process ended: nobody can answer "Exit"
    bool noRenderSide_ = false;
    std::set<std::string> answeredAuth_;      // protection spaces given the credentials
    std::map<uint32_t, Download> downloads_;  // installers and their signatures, by download id
    bool installerStarted_ = false;           // the one installer of this run has started
    IMPLEMENT_REFCOUNTING(NativeClient);
};
