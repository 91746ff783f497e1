/*
 * Handles what the browser windows report and runs the close handshake with the page. DoClose
 * holds back a close request for the main window and sends "Exit" to the page; the page's own
 * "Exit" message leads to CloseAllBrowsers, which sets exitAllowed_ and asks every listed browser
 * to close, and this time DoClose agrees. OnBeforeClose takes the closed browser off browserList_
 * and ends the message loop once the list is empty. Failed loads go to ShowErrorPage, which keeps
 * the address in retryUrl_ for a later "Retry" message.
 */
#include "NativeClient/browser/NativeClient.h"

#include <map>
#include <mutex>

#include "NativeClient/browser/ProgramIcon.h"
#include "NativeClient/common/ErrorPage.h"
#include "outside/Skarn/CLog.h"
#include "platform/cef/CefApp.h"
#include "platform/cef/CefTask.h"

NativeClient::~NativeClient() {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::~NativeClient");
    // No task may hold a dying object: only closes on this thread.
    closeAll(true, false);
}

void NativeClient::CloseAllBrowsers(bool forceClose) { closeAll(forceClose, true); }

// With mayPost, a call from another thread moves to the UI thread, and the posted task holds a
// reference so that the client lives until it has run. The destructor passes false because a
// reference taken there could not keep the object alive.
void NativeClient::closeAll(bool forceClose, bool mayPost) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::CloseAllBrowsers");
    if (!CefCurrentlyOn(TID_UI)) {
        if (!mayPost) return;
        CefRefPtr<NativeClient> self(this);
        CefPostTask(TID_UI, [self, forceClose] { self->CloseAllBrowsers(forceClose); });
        return;
    }
    if (browserList_.empty()) return;
    // Must be set before the first CloseBrowser: DoClose may run during that call and would
    // otherwise send "Exit" to the page again.
    exitAllowed_ = true;
    // Closing may shorten the list; work on a copy.
    const auto browsers = browserList_;
    for (const auto& browser : browsers)
        if (auto host = browser->GetHost()) host->CloseBrowser(forceClose);
}

void NativeClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnAfterCreated");
    browserList_.push_back(browser);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    const bool fullscreen = commandLine && commandLine->HasSwitch("fullscreen");
    const bool noTitlebar = commandLine && commandLine->HasSwitch("disable-titlebar");
    if (!fullscreen && !noTitlebar) return;
    auto host = browser->GetHost();
    CefWindowHandle window = host ? host->GetWindowHandle() : nullptr;
    if (!window || window->GetTitle() == "DevTools") return;
    window->SetTitleBar(false);  // the sizing border, if any, stays
    if (fullscreen) {
        VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnAfterCreated") << "Select fullscreen";
        int width = 0, height = 0;
        window->GetScreenSize(width, height);
        window->Move(0, 0);
        window->Resize(width, height);
        window->SetFullscreen(true);
        window->Raise();
    }
}

// True holds the window open, false lets it close. Popups never ask the page. With rendererGone_
// or noRenderSide_ the question is skipped, because no answer would come and the window would stay
// open.
bool NativeClient::DoClose(CefRefPtr<CefBrowser> browser) {
    if (browser->IsPopup()) {
        VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::DoClose") << "popup will be closed";
        return false;
    }
    if (!exitAllowed_ && !rendererGone_ && !noRenderSide_) {
        VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::DoClose") << "Exit prevented; notifying renderer.";
        if (auto frame = browser->GetMainFrame())
            frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("Exit"));
        return true;
    }
    // No page can answer: the main window closes as if it had agreed, every other window with it.
    if (!exitAllowed_) {
        VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::DoClose") << "No page can answer; closing every window";
        // This sets exitAllowed_ before it asks this same window to close, so a nested DoClose
        // ends in the last branch instead of coming back here.
        CloseAllBrowsers(false);
        return false;
    }
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::DoClose") << "Exit is allowed";
    return false;
}

void NativeClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnBeforeClose");
    // Browsers are compared with IsSame, as the reference passed in need not be the stored
    // pointer. The loop must stop after erase, which invalidates the iterator.
    for (auto it = browserList_.begin(); it != browserList_.end(); ++it) {
        if ((*it)->IsSame(browser)) {
            browserList_.erase(it);
            break;
        }
    }
    if (browserList_.empty()) CefQuitMessageLoop();
}

void NativeClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
    if (browser->IsPopup()) return;
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnRenderProcessTerminated")
        << "The page's process ended (" << static_cast<int>(status) << "); closing needs no answer";
    // Holds until OnLoadEnd sees a main frame outside a popup load again; until then DoClose does
    // not wait for the page.
    rendererGone_ = true;
}

bool NativeClient::OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefUnresponsiveProcessCallback> callback) {
    // False leaves a hanging popup to CEF's default handling; true below says that the client
    // deals with the hang itself.
    if (browser->IsPopup()) return false;
    VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnRenderProcessUnresponsive")
        << "The page does not answer the close request (its process hangs); ending the page and closing the window";
    callback->Terminate();
    CloseAllBrowsers(false);
    return true;
}

void NativeClient::OnRenderProcessResponsive(CefRefPtr<CefBrowser>) {
    VORM_LOG_OBJ(Vorm::logINFO, "NativeClient::OnRenderProcessResponsive") << "The page answers again";
}

bool NativeClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                            CefRefPtr<CefProcessMessage> message) {
    const std::string name = message->GetName();
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnProcessMessageReceived") << name << " received";
    // Usually the answer to DoClose's "Exit", but acted on in the same way when the page sends it
    // unasked.
    if (name == "Exit") {
        CloseAllBrowsers(false);
        return true;
    }
    if (name == "Retry") {
        if (retryUrl_.empty()) {
            VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::OnProcessMessageReceived") << "No failed URL to retry";
            return true;
        }
        if (auto frame = browser->GetMainFrame()) frame->LoadURL(retryUrl_);
        return true;
    }
    return false;
}

void NativeClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnTitleChange");
    auto host = browser->GetHost();
    CefWindowHandle window = host ? host->GetWindowHandle() : nullptr;
    if (!window) return;
    window->SetTitle(title);
    window->SetIcon(ProgramIcon());
}

Vorm::TLogLevel NativeClient::ConsoleLogLevel(int severity) {
    static std::mutex lock;
    static std::map<int, Vorm::TLogLevel> levels{
        {LOGSEVERITY_DEFAULT, Vorm::logTRACE}, {LOGSEVERITY_VERBOSE, Vorm::logTRACE},
        {LOGSEVERITY_INFO, Vorm::logDEBUG},    {LOGSEVERITY_WARNING, Vorm::logWARNING},
        {LOGSEVERITY_ERROR, Vorm::logERROR},   {LOGSEVERITY_FATAL, Vorm::logERROR}};
    std::lock_guard guard(lock);
    // operator[] adds an entry for a severity outside the table, so even a lookup can change the
    // map; hence the lock.
    return levels[severity];
}

// "h/js/app.js" gives "app.js", "/app.js" stays whole, and "h/js/" gives an empty text.
std::string NativeClient::ConsoleFilePart(const std::string& source) {
    const size_t slash = source.rfind('/');
    if (slash == std::string::npos || slash == 0) return source;
    return source.substr(slash + 1);
}

bool NativeClient::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t severity, const CefString& message,
                                    const CefString& source, int line) {
    const Vorm::TLogLevel level = ConsoleLogLevel(severity);
    VORM_LOG_OBJ(level, "NativeClient::OnConsoleMessage") << message << ": " << ConsoleFilePart(source) << ":" << line;
    return true;
}

void NativeClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    // A loaded main page can answer "Exit" again, so the handshake is back in force.
    if (!browser->IsPopup() && frame && frame->IsMain()) rendererGone_ = false;
    // Only 4xx and 5xx answers bring up the error page: 404 does, 302 and 600 do not.
    if (httpStatusCode < 400 || httpStatusCode > 599) return;
    const std::string url = frame->GetURL();
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnLoadEnd") << "HTTP Error: " << httpStatusCode << ": " << url;
    ShowErrorPage(frame, url, httpStatusCode);
}

void NativeClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                               const CefString& errorText, const CefString& failedUrl) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnLoadError") << errorText << ": " << failedUrl;
    // An aborted load was cancelled, for example by a newer navigation, so it is no failure to
    // show or to retry.
    if (errorCode == ERR_ABORTED) return;
    ShowErrorPage(frame, failedUrl, errorCode);
}

void NativeClient::ShowErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int code) {
    // A failure of the error page itself would show it again for ever.
    if (ErrorPage::IsUrl(failedUrl)) {
        VORM_LOG_OBJ(Vorm::logWARNING, "NativeClient::ShowErrorPage") << "The error page failed to load: " << failedUrl;
        return;
    }
    // Stored only after the check above, so the error page's own address never becomes the one to
    // retry. One value serves all frames and windows; the latest failure wins.
    retryUrl_ = failedUrl;
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::ShowErrorPage") << "Error page, code " << code << ": " << failedUrl;
    if (frame) frame->LoadURL(ErrorPage::Url(code));
}
