// The browser process of the layer: GTK windows with WebKit views, the web context and the
// message loop. The render side lives in the render library (RenderProcess.cpp).
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefClient.h"
#include "platform/cef/CefTask.h"
#include "platform/cef/webkit/Authentication.h"
#include "platform/cef/webkit/ContextMenu.h"
#include "platform/cef/webkit/Downloads.h"
#include "platform/cef/webkit/ErrorCodes.h"
#include "platform/cef/webkit/GObjectPtr.h"
#include "platform/cef/webkit/GtkCefWindow.h"
#include "platform/cef/webkit/InitData.h"
#include "platform/cef/webkit/LocalFileServer.h"
#include "platform/cef/webkit/RenderLibrary.h"
#include "platform/cef/webkit/ResponsePolicy.h"
#include "platform/cef/webkit/SubFrames.h"
#include "platform/env/Environment.h"

namespace {

class WebKitBrowser;
void applyWindowInfo(GtkCefWindow& window, const CefWindowInfo& info);
uint32_t watchDownload(WebKitDownload* download);
GObjectPtr<WebKitDownload> downloadUri(WebKitWebView* view, const std::string& url);

struct Backend {
    CefRefPtr<CefApp> app;
    WebKitWebContext* context = nullptr;
    WebKitSettings* webSettings = nullptr;
    std::vector<CefRefPtr<WebKitBrowser>> browsers;  // open browsers, in creation order
    std::map<std::string, std::string> extraInfo;    // for web processes started from now on
    int nextId = 1;
    bool quitRequested = false;
    bool startingOwnDownload = false;  // the layer asks for a download now
};

// How long a page's process may leave a ping unanswered after a close it kept the window open for.
constexpr guint HangTimeoutMs = 5000;

// What a load refused for its server's certificate says, as the engine words it for the main frame.
constexpr const char* TlsFailureText = "Unacceptable TLS certificate";

Backend& backend() {
    static Backend instance;
    return instance;
}

class MainFrame : public CefFrame {
public:
    // url: the address the frame reports, when not the view's (a load that failed before it showed).
    explicit MainFrame(CefRefPtr<WebKitBrowser> browser, std::optional<std::string> url = std::nullopt)
        : browser_(std::move(browser)), url_(std::move(url)) {}
    bool IsValid() override;
    bool IsMain() override { return true; }
    CefString GetURL() override;
    void LoadURL(const CefString& url) override;
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

private:
    CefRefPtr<WebKitBrowser> browser_;
    std::optional<std::string> url_;
    IMPLEMENT_REFCOUNTING(MainFrame);
};

class WebKitBrowser : public CefBrowser, public CefBrowserHost {
public:
    // inspector: the developer tools whose view this browser shows; none for a page's browser.
    // opener: the browser whose page opened this one (0: none).
    WebKitBrowser(bool popup, CefRefPtr<CefClient> client, WebKitWebView* view, WebKitWebInspector* inspector = nullptr,
                  int opener = 0)
        : id_(backend().nextId++),
          popup_(popup || inspector),
          client_(std::move(client)),
          view_(view),
          inspector_(inspector),
          opener_(opener) {
        g_object_ref_sink(view_);
        gtk_container_add(GTK_CONTAINER(window_.widget()), GTK_WIDGET(view_));
    }
    ~WebKitBrowser() override {
        window_.Destroy();
        g_object_unref(view_);
    }

    // Connects the signals and lists the browser; then the client learns of it.
    void Start() {
        g_signal_connect(window_.widget(), "delete-event", G_CALLBACK(onDeleteEvent), this);
        if (inspector_) {
            // The tools keep their caption; their page is the engine's.
            g_signal_connect(inspector_, "closed", G_CALLBACK(onInspectorClosed), this);
            backend().browsers.emplace_back(this);
            if (auto handler = client_->GetLifeSpanHandler()) handler->OnAfterCreated(this);
            return;
        }
        // Before the load handlers: it hears of every failed load.
        responses_ = std::make_unique<CefResponsePolicy>(
            view_,
            [this](const std::string& url) {
                auto download = downloadUri(view_, url);
                if (!download) return;
                CefMarkSupersededLoad(download.get());
                watchDownload(download.get());
            },
            [this] {
                if (openerWhileBlank()) giveWayToOpener();
            });
        g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
        g_signal_connect(view_, "authenticate", G_CALLBACK(onAuthenticate), this);
        g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), this);
        WebKitWebInspector* tools = webkit_web_view_get_inspector(view_);
        g_signal_connect(tools, "open-window", G_CALLBACK(onOpenDevTools), this);
        g_signal_connect(tools, "attach", G_CALLBACK(onAttachDevTools), this);
        g_signal_connect(tools, "detach", G_CALLBACK(onDetachDevTools), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
        g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
        g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
        subFrames_ = std::make_unique<CefSubFrameLoads>(
            view_,
            [this](const std::string& url, cef_errorcode_t code, const std::string& text) {
                CefRefPtr<WebKitBrowser> keep(this);
                if (auto handler = client_->GetLoadHandler())
                    handler->OnLoadError(keep, subFrame(url), code, text, url);
            },
            [this](const std::string& url, int status) {
                CefRefPtr<WebKitBrowser> keep(this);
                if (auto handler = client_->GetLoadHandler()) handler->OnLoadEnd(keep, subFrame(url), status);
            },
            // The certificate is refused, unless the handler trusts it, as for the main frame.
            [this](const std::string& url, GTlsCertificate* certificate, GTlsCertificateFlags errors) {
                CefRefPtr<WebKitBrowser> keep(this);
                CefRefPtr<CefFrame> frame = subFrame(url);
                const cef_errorcode_t code = CefCertificateErrorCode(errors);
                CefSubFrameTlsErrors(view_, url, certificate, errors, keep, client_, frame, [keep, frame, code, url] {
                    if (keep->closed()) return;
                    if (auto handler = keep->client_->GetLoadHandler())
                        handler->OnLoadError(keep, frame, code, TlsFailureText, url);
                });
            });
        backend().browsers.emplace_back(this);
        if (auto handler = client_->GetLifeSpanHandler()) handler->OnAfterCreated(this);
    }

    GtkCefWindow& window() { return window_; }
    WebKitWebView* view() const { return view_; }
    bool closed() const { return closed_; }
    // The developer tools' browser: its view shows the engine's tools, not a page.
    bool devTools() const { return inspector_ != nullptr; }
    // The browser whose page opened this one, while that is open; otherwise none.
    CefRefPtr<WebKitBrowser> opener() const;
    // A popup that has shown no page yet: its opener, while that is open; otherwise none.
    CefRefPtr<WebKitBrowser> openerWhileBlank() const;
    // A popup with nothing to show closes, and its opener comes to the front.
    void giveWayToOpener() {
        if (CefRefPtr<WebKitBrowser> page = opener()) page->window().Raise();
        CefRefPtr<WebKitBrowser> self(this);
        CefPostTask(TID_UI, [self] { self->CloseBrowser(true); });  // not inside the engine's signal
    }

    int GetIdentifier() override { return id_; }
    bool IsPopup() override { return popup_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    CefRefPtr<CefFrame> GetMainFrame() override { return new MainFrame(this); }
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    CefWindowHandle GetWindowHandle() override { return &window_; }
    CefRefPtr<CefClient> client() const { return client_; }

    void CloseBrowser(bool forceClose) override {
        if (closed_) return;
        if (forceClose || inspector_) {
            askDoClose();
        } else {
            // A page whose process hangs never hears of the close, nor does the client.
            checkResponsive();
            webkit_web_view_try_close(view_);
        }
    }

    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings&,
                      const CefPoint&) override {
        if (closed_ || inspector_) return;
        if (devTools_ && !devTools_->closed()) {
            devTools_->window().Raise();
            return;
        }
        devToolsInfo_ = windowInfo;
        devToolsClient_ = client ? client : client_;
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
        webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    }

    void CloseDevTools() override {
        if (devTools_ && !devTools_->closed()) devTools_->CloseBrowser(true);
    }

    bool HasDevTools() override { return devTools_ && !devTools_->closed(); }

    uint32_t StartDownload(const CefString& url) override {
        if (closed_ || inspector_) return 0;
        auto download = downloadUri(view_, url);
        return download ? watchDownload(download.get()) : 0;
    }

    // Closes without asking the client (layer shutdown).
    void Finish() {
        if (closed_) return;
        CefRefPtr<WebKitBrowser> self(this);
        closed_ = true;
        auto& list = backend().browsers;
        list.erase(std::remove(list.begin(), list.end(), self), list.end());
        subFrames_.reset();
        responses_.reset();
        stopHangTimer();
        if (inspector_) {
            g_signal_handlers_disconnect_by_data(inspector_, this);
            webkit_web_inspector_close(inspector_);
        } else {
            // The page that opened it takes over its downloads (a save dialog open for one, too) and
            // the windows it opened.
            if (CefRefPtr<WebKitBrowser> heir = opener())
                CefHandOverDownloads(self, heir, heir->client_, heir->view_, heir->window_.widget());
            for (const auto& browser : list)
                if (browser->opener_ == id_) browser->opener_ = opener_;
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
            if (devTools_) devTools_->Finish();
        }
        g_signal_handlers_disconnect_by_data(view_, this);
        if (window_.widget()) g_signal_handlers_disconnect_by_data(window_.widget(), this);
        window_.Destroy();
        if (auto handler = client_->GetLifeSpanHandler()) handler->OnBeforeClose(self);
    }

private:
    CefRefPtr<CefFrame> subFrame(const std::string& url) {
        CefRefPtr<WebKitBrowser> self(this);
        return CefCreateSubFrame(
            view_, [self] { return !self->closed(); }, url);
    }

    void askDoClose() {
        CefRefPtr<WebKitBrowser> self(this);
        auto handler = client_->GetLifeSpanHandler();
        if (handler && handler->DoClose(self)) {
            if (!inspector_) checkResponsive();
            return;
        }
        Finish();
    }

    // A close asked for, or a window kept open for the page to answer: the page's process is asked
    // whether it answers at all (its main thread replies at once unless it is busy for good, as in
    // an endless script). No reply within the hang timeout: the client hears of it. The engine's
    // own check runs only on input events, never on a close.
    // Only the reply to the latest ping counts: it follows whatever was sent to the page before.
    // The time runs from the first ping still unanswered: closing again does not put it off.
    void checkResponsive() {
        if (closed_) return;
        if (!hangTimer_)
            hangTimer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, HangTimeoutMs, onHangTimeout,
                                            new CefRefPtr<WebKitBrowser>(this), releaseBrowser);
        webkit_web_view_send_message_to_page(view_, webkit_user_message_new(CefPingMessageName, nullptr), nullptr,
                                             onPingReply, new Ping{this, ++pings_});
    }

    struct Ping {
        CefRefPtr<WebKitBrowser> browser;
        unsigned serial;
    };

    void stopHangTimer() {
        if (hangTimer_) g_source_remove(std::exchange(hangTimer_, 0));
    }

    static void releaseBrowser(gpointer data) { delete static_cast<CefRefPtr<WebKitBrowser>*>(data); }

    // A reply, or the page's word that nobody took the message: its main thread is not stuck. Any
    // other end (the process ended) ends the check; its end is told apart.
    static void onPingReply(GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
        const CefRefPtr<WebKitBrowser> self = ping->browser;
        GError* error = nullptr;
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        const bool answered =
            reply || g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
        if (reply) g_object_unref(reply);
        g_clear_error(&error);
        if (answered) self->scriptDialog_ = false;
        if (self->closed_ || ping->serial != self->pings_) return;
        self->stopHangTimer();
        if (!answered || !std::exchange(self->unresponsive_, false)) return;
        if (auto handler = self->client_->GetRequestHandler()) handler->OnRenderProcessResponsive(self);
    }

    static gboolean onHangTimeout(gpointer data) {
        const CefRefPtr<WebKitBrowser> self = *static_cast<CefRefPtr<WebKitBrowser>*>(data);
        if (self->closed_) {
            self->hangTimer_ = 0;
            return G_SOURCE_REMOVE;
        }
        // While the page waits for the user, and one period more once the user has answered.
        const bool waiting = self->scriptDialog_;
        if (self->scriptDialogOpen() || waiting) return G_SOURCE_CONTINUE;
        self->hangTimer_ = 0;
        self->unresponsive_ = true;
        if (auto handler = self->client_->GetRequestHandler())
            handler->OnRenderProcessUnresponsive(self, new UnresponsiveCallback(self));
        return G_SOURCE_REMOVE;
    }

    // A script dialog keeps the page's process from answering until the user does. The engine
    // shows it as a widget inside the view: it is open while the view has more widgets than
    // before it came (until one has come, it counts as open). It is looked for as soon as the
    // engine has shown it: a dialog answered before the next look is no longer taken for one
    // still to come.
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        self->scriptDialog_ = true;
        self->scriptDialogShown_ = false;
        self->widgetsBeforeDialog_ = self->viewWidgets();
        g_idle_add_full(G_PRIORITY_DEFAULT, onScriptDialogShown, new CefRefPtr<WebKitBrowser>(self), releaseBrowser);
        return FALSE;  // the engine shows it
    }

    static gboolean onScriptDialogShown(gpointer data) {
        const CefRefPtr<WebKitBrowser> self = *static_cast<CefRefPtr<WebKitBrowser>*>(data);
        if (!self->closed_) self->scriptDialogOpen();
        return G_SOURCE_REMOVE;
    }

    size_t viewWidgets() {
        size_t count = 0;
        gtk_container_forall(
            GTK_CONTAINER(view_), [](GtkWidget*, gpointer n) { ++*static_cast<size_t*>(n); }, &count);
        return count;
    }

    bool scriptDialogOpen() {
        if (!scriptDialog_) return false;
        if (viewWidgets() > widgetsBeforeDialog_)
            scriptDialogShown_ = true;
        else if (scriptDialogShown_)
            scriptDialog_ = false;
        return scriptDialog_;
    }

    class UnresponsiveCallback : public CefUnresponsiveProcessCallback {
    public:
        explicit UnresponsiveCallback(CefRefPtr<WebKitBrowser> browser) : browser_(std::move(browser)) {}
        void Wait() override {}
        void Terminate() override {
            if (!browser_->closed()) webkit_web_view_terminate_web_process(browser_->view());
        }

    private:
        CefRefPtr<WebKitBrowser> browser_;
        IMPLEMENT_REFCOUNTING(UnresponsiveCallback);
    };

    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<WebKitBrowser*>(data)->CloseBrowser(false);
        return TRUE;
    }

    static void onClose(WebKitWebView*, gpointer data) { static_cast<WebKitBrowser*>(data)->askDoClose(); }

    static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        const gchar* title = webkit_web_view_get_title(view);
        std::string text = title ? title : "";
        if (text.empty()) {
            const gchar* uri = webkit_web_view_get_uri(view);
            if (!uri || !*uri) return;
            text = uri;
        }
        if (auto handler = self->client_->GetDisplayHandler()) handler->OnTitleChange(self, text);
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            self->loadFailed_ = false;
            self->tlsErrors_ = GTlsCertificateFlags(0);
        }
        // The empty document a window opened without an address starts with is no page.
        if (event == WEBKIT_LOAD_COMMITTED && g_strcmp0(webkit_web_view_get_uri(view), "about:blank") != 0)
            self->pageShown_ = true;
        if (event != WEBKIT_LOAD_FINISHED || self->loadFailed_) return;
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view))
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
                status = static_cast<int>(webkit_uri_response_get_status_code(response));
        CefRefPtr<WebKitBrowser> keep(self);
        if (auto handler = self->client_->GetLoadHandler()) handler->OnLoadEnd(keep, keep->GetMainFrame(), status);
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        self->loadFailed_ = true;
        CefRefPtr<WebKitBrowser> keep(self);
        // An error status sent as a file: the load ends with that status, as for a page.
        if (const int status = uri && self->responses_ ? self->responses_->takeErrorAnswer(uri) : 0) {
            if (auto handler = self->client_->GetLoadHandler())
                handler->OnLoadEnd(keep, new MainFrame(keep, uri), status);
            return TRUE;
        }
        const GTlsCertificateFlags tlsErrors =
            error && error->domain == G_TLS_ERROR ? self->tlsErrors_ : GTlsCertificateFlags(0);
        if (auto handler = self->client_->GetLoadHandler())
            handler->OnLoadError(keep, keep->GetMainFrame(), CefErrorCodeFromTlsFailure(error, tlsErrors),
                                 error ? error->message : "", uri ? uri : "");
        return TRUE;  // no engine error page
    }

    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        CefRefPtr<WebKitBrowser> keep(self);
        const std::string name = webkit_user_message_get_name(message);
        if (name == CefConsoleMessageName) {
            GVariant* params = webkit_user_message_get_parameters(message);
            if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(issi)"))) return TRUE;
            gint32 severity = 0, line = 0;
            const gchar* text = nullptr;
            const gchar* source = nullptr;
            g_variant_get(params, "(i&s&si)", &severity, &text, &source, &line);
            auto handler = self->client_->GetDisplayHandler();
            if (!handler ||
                !handler->OnConsoleMessage(keep, static_cast<cef_log_severity_t>(severity), text, source, line))
                std::fprintf(stderr, "[console] %s (%s:%d)\n", text, source, line);
            return TRUE;
        }
        if (self->subFrames_ && self->subFrames_->onPageMessage(message)) return TRUE;
        if (name.rfind(CefLayerMessagePrefix, 0) == 0) return TRUE;
        return self->client_->OnProcessMessageReceived(keep, keep->GetMainFrame(), PID_RENDERER,
                                                       CefProcessMessage::Create(name))
                   ? TRUE
                   : FALSE;
    }

    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        CefRefPtr<WebKitBrowser> keep(self);
        cef_termination_status_t status = TS_ABNORMAL_TERMINATION;
        if (reason == WEBKIT_WEB_PROCESS_CRASHED)
            status = TS_PROCESS_CRASHED;
        else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
            status = TS_PROCESS_OOM;
        else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            status = TS_PROCESS_WAS_KILLED;
        if (auto handler = self->client_->GetRequestHandler()) handler->OnRenderProcessTerminated(keep, status);
    }

    static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult*,
                                  gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        return CefRunContextMenu(view, menu, event, self, self->client_);
    }

    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        return CefAuthenticate(request, self, self->client_);
    }

    static gboolean onTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        self->tlsErrors_ = errors;  // the load's failure that follows carries their code
        return CefTlsErrors(view, uri, certificate, errors, self, self->client_);
    }

    // The tools always open in a window of their own, captioned as the client asked ("DevTools"
    // when the engine opens them itself). For a page large enough the engine asks to dock them
    // into it instead: they get their window all the same.
    static gboolean onAttachDevTools(WebKitWebInspector* inspector, gpointer data) {
        return onOpenDevTools(inspector, data);
    }

    // The engine takes the tools' view out of the page it docked them into: while their window
    // is open the view stays there.
    static gboolean onDetachDevTools(WebKitWebInspector*, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        return self->devTools_ && !self->devTools_->closed() ? TRUE : FALSE;
    }

    static gboolean onOpenDevTools(WebKitWebInspector* inspector, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        if (self->devTools_ && !self->devTools_->closed()) {
            self->devTools_->window().Show();
            return TRUE;
        }
        CefWindowInfo info = self->devToolsInfo_.value_or(CefWindowInfo{});
        if (!self->devToolsInfo_) {
            info.window_name = "DevTools";
            info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
            info.x = info.y = info.width = info.height = CW_USEDEFAULT;
        }
        CefRefPtr<CefClient> client = self->devToolsClient_ ? self->devToolsClient_ : self->client_;
        self->devToolsInfo_.reset();
        self->devToolsClient_ = nullptr;
        CefRefPtr<WebKitBrowser> tools(
            // The tools' view is the engine's own kind: no page calls reach it.
            new WebKitBrowser(true, client,
                              reinterpret_cast<WebKitWebView*>(webkit_web_inspector_get_web_view(inspector)),
                              inspector));
        if (info.width == CW_USEDEFAULT || info.height == CW_USEDEFAULT) info.width = 800, info.height = 600;
        applyWindowInfo(tools->window(), info);
        if (info.parent_window) gtk_window_set_transient_for(tools->window().widget(), self->window_.widget());
        self->devTools_ = tools;
        tools->Start();
        tools->window().Show();
        return TRUE;
    }

    static void onInspectorClosed(WebKitWebInspector*, gpointer data) { static_cast<WebKitBrowser*>(data)->Finish(); }

    // A page opens a window: a popup browser with the same client.
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        auto* popupView = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings", backend().webSettings, nullptr));
        CefRefPtr<WebKitBrowser> popup(new WebKitBrowser(true, self->client_, popupView, nullptr, self->id_));
        g_signal_connect(popupView, "ready-to-show", G_CALLBACK(onReadyToShow), popup.get());
        popup->Start();
        return GTK_WIDGET(popupView);
    }

    static void onReadyToShow(WebKitWebView* view, gpointer data) {
        auto* self = static_cast<WebKitBrowser*>(data);
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onReadyToShow), data);
        GdkRectangle area{0, 0, 0, 0};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &area);
        if (area.width > 0 && area.height > 0) self->window_.Resize(area.width, area.height);
        if (area.x != 0 || area.y != 0) self->window_.Move(area.x, area.y);
        self->window_.Show();
    }

    const int id_;
    const bool popup_;
    CefRefPtr<CefClient> client_;
    WebKitWebView* view_;
    WebKitWebInspector* inspector_;  // the inspected page's, for the tools' own browser
    int opener_;
    bool pageShown_ = false;  // a load of the view has committed
    CefRefPtr<WebKitBrowser> devTools_;
    std::optional<CefWindowInfo> devToolsInfo_;
    CefRefPtr<CefClient> devToolsClient_;
    GtkCefWindow window_;
    bool closed_ = false;
    bool loadFailed_ = false;
    guint hangTimer_ = 0;             // the latest ping of the page's process is unanswered
    unsigned pings_ = 0;              // pings sent
    bool scriptDialog_ = false;       // a script dialog of the page waits for the user
    bool scriptDialogShown_ = false;  // the view has shown it
    size_t widgetsBeforeDialog_ = 0;
    bool unresponsive_ = false;  // the client heard that the page's process does not answer
    GTlsCertificateFlags tlsErrors_ = GTlsCertificateFlags(0);  // of the main frame's current load
    std::unique_ptr<CefSubFrameLoads> subFrames_;
    std::unique_ptr<CefResponsePolicy> responses_;
    IMPLEMENT_REFCOUNTING(WebKitBrowser);
};

CefRefPtr<WebKitBrowser> WebKitBrowser::opener() const {
    for (const auto& browser : backend().browsers)
        if (opener_ && browser->GetIdentifier() == opener_ && !browser->closed()) return browser;
    return nullptr;
}

CefRefPtr<WebKitBrowser> WebKitBrowser::openerWhileBlank() const {
    if (!popup_ || inspector_ || pageShown_ || closed_) return nullptr;
    return opener();
}

bool MainFrame::IsValid() { return !browser_->closed(); }

CefString MainFrame::GetURL() {
    if (browser_->devTools()) return "";
    if (url_) return *url_;
    const gchar* uri = webkit_web_view_get_uri(browser_->view());
    return uri ? uri : "";
}

// Loads start from the loop, never inside the engine's own signal.
void MainFrame::LoadURL(const CefString& url) {
    CefRefPtr<WebKitBrowser> browser = browser_;
    CefPostTask(TID_UI, [browser, url] {
        if (!browser->closed() && !browser->devTools()) webkit_web_view_load_uri(browser->view(), url.c_str());
    });
}

void MainFrame::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
    if (target == PID_RENDERER && message && !browser_->closed() && !browser_->devTools())
        CefSendToPage(browser_->view(), message->GetName().c_str());
}

void onInitializeWebExtensions(WebKitWebContext* context, gpointer) {
    CefRenderInitData init;
    const std::filesystem::path program = vorm::platform::programFile();
    init.argv = {program.string(), "--type=renderer"};
    init.programDirectory = program.parent_path().string();
    init.extraInfo = backend().extraInfo;
    webkit_web_context_set_web_extensions_initialization_user_data(context, init.toVariant());
}

CefRefPtr<WebKitBrowser> browserOfView(WebKitWebView* view) {
    for (const auto& browser : backend().browsers)
        if (browser->view() == view && !browser->closed()) return browser;
    return nullptr;
}

// owner: the browser the download belongs to; none: that of its view.
uint32_t watchDownload(WebKitDownload* download, CefRefPtr<WebKitBrowser> owner) {
    const auto browserOf = [owner](WebKitWebView* view) { return owner ? owner : browserOfView(view); };
    return CefWatchDownload(
        download, [browserOf](WebKitWebView* view) -> CefRefPtr<CefBrowser> { return browserOf(view); },
        [browserOf](WebKitWebView* view) -> CefRefPtr<CefClient> {
            auto browser = browserOf(view);
            return browser ? browser->client() : nullptr;
        },
        [browserOf](WebKitWebView* view) -> GtkWindow* {
            auto browser = browserOf(view);
            return browser ? browser->window().widget() : nullptr;
        });
}

uint32_t watchDownload(WebKitDownload* download) { return watchDownload(download, nullptr); }

constexpr const char* OwnDownloadKey = "vorm-cef-own-download";

// A download the layer asks for itself, no window's load. The engine announces it later, or
// before this returns: either way it is told apart (ownDownload).
GObjectPtr<WebKitDownload> downloadUri(WebKitWebView* view, const std::string& url) {
    backend().startingOwnDownload = true;
    auto download = GObjectPtr<WebKitDownload>::adopt(webkit_web_view_download_uri(view, url.c_str()));
    backend().startingOwnDownload = false;
    if (download) g_object_set_data(G_OBJECT(download.get()), OwnDownloadKey, GINT_TO_POINTER(1));
    return download;
}

bool ownDownload(WebKitDownload* download) {
    return backend().startingOwnDownload || g_object_get_data(G_OBJECT(download), OwnDownloadKey);
}

// A popup whose load became a download before it showed a page has nothing to show: the download
// is its opener's (its handlers, its save dialog), the opener comes to the front and the popup
// closes.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    CefRefPtr<WebKitBrowser> popup = view && !ownDownload(download) ? browserOfView(view) : nullptr;
    CefRefPtr<WebKitBrowser> opener = popup ? popup->openerWhileBlank() : nullptr;
    watchDownload(download, opener);
    if (opener) popup->giveWayToOpener();
}

void applyWindowInfo(GtkCefWindow& window, const CefWindowInfo& info) {
    window.SetTitle(info.window_name);
    const bool popupStyle = (info.style & WS_POPUP) != 0;
    window.SetDecorated(!popupStyle || (info.style & WS_CAPTION) == WS_CAPTION);
    window.SetResizable((info.style & WS_THICKFRAME) != 0);
    if (info.style & WS_MAXIMIZE) {
        int width = 0, height = 0;
        window.GetScreenSize(width, height);
        window.Resize(width, height);
        window.Maximize();
    } else if (info.width != CW_USEDEFAULT && info.height != CW_USEDEFAULT) {
        window.Resize(info.width, info.height);
    }
    if (info.x != CW_USEDEFAULT && info.y != CW_USEDEFAULT) window.Move(info.x, info.y);
    if (info.ex_style & WS_EX_TOPMOST) window.SetKeepAbove(true);
}

}  // namespace

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                        const CefString& url, const CefBrowserSettings&,
                                                        CefRefPtr<CefDictionaryValue> extraInfo,
                                                        CefRefPtr<CefRequestContext>) {
    if (!backend().context || !client) return nullptr;
    backend().extraInfo.clear();
    if (extraInfo)
        for (const auto& key : extraInfo->GetKeys()) backend().extraInfo[key] = extraInfo->GetString(key);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend().context, "settings",
                                              backend().webSettings, nullptr));
    CefRefPtr<WebKitBrowser> browser(new WebKitBrowser(false, client, view));
    applyWindowInfo(browser->window(), windowInfo);
    browser->Start();
    if (!url.empty()) webkit_web_view_load_uri(view, url.c_str());
    if (windowInfo.style & WS_VISIBLE) browser->window().Show();
    return browser;
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp>, void*) {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    // Web processes are the engine's own; a sub-process type given to the program has nothing to run.
    return commandLine->GetSwitchValue("type").empty() ? -1 : 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
    Backend& state = backend();
    if (state.context) return false;
    CefSetMainThread(TID_UI);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    if (application) application->OnBeforeCommandLineProcessing("", commandLine);
    CefCommandLine::SetGlobalCommandLine(commandLine);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (x11 && *x11)
            std::fprintf(stderr, "Cannot open the display \"%s\"\n", x11);
        else if (wayland && *wayland)
            std::fprintf(stderr, "Cannot open the Wayland display \"%s\"\n", wayland);
        else
            std::fprintf(stderr, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return false;
    }

    const std::string diskCache = commandLine->GetSwitchValue("disk-cache-dir");
    const bool noDiskCache = diskCache == "NUL:";
    WebKitWebsiteDataManager* data = nullptr;
    if (settings.cache_path.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string cache = !noDiskCache && !diskCache.empty() && !settings.command_line_args_disabled
                                      ? diskCache
                                      : settings.cache_path + "/HttpCache";
        data = webkit_website_data_manager_new("base-data-directory", settings.cache_path.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    }
    // The engine's processes inherit this: a write past a file-size limit fails (a download
    // then fails with its reason, as on a full disk) rather than killing the network process.
    std::signal(SIGXFSZ, SIG_IGN);
    state.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    if (noDiskCache) webkit_web_context_set_cache_model(state.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string languages =
        !settings.accept_language_list.empty() ? settings.accept_language_list : settings.locale;
    if (!languages.empty()) {
        const gchar* list[] = {languages.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(state.context, list);
    }
    CefServeLocalFiles(state.context);
    webkit_web_context_set_web_extensions_directory(state.context, CefRenderLibraryFolder().c_str());
    g_signal_connect(state.context, "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions), nullptr);
    g_signal_connect(state.context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);

    state.webSettings = webkit_settings_new();
    // The engine refuses a product token without version ("Name/" at the end): the "/" goes.
    std::string userAgent = settings.user_agent;
    if (!userAgent.empty() && userAgent.back() == '/') userAgent.pop_back();
    if (!userAgent.empty()) webkit_settings_set_user_agent(state.webSettings, userAgent.c_str());

    state.app = application;
    CefPostTask(TID_UI, [] {
        if (!backend().app) return;
        if (auto handler = backend().app->GetBrowserProcessHandler()) handler->OnContextInitialized();
    });
    return true;
}

void CefRunMessageLoop() {
    if (!backend().context) return;
    if (backend().quitRequested) {
        backend().quitRequested = false;
        return;
    }
    gtk_main();
}

void CefQuitMessageLoop() {
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        backend().quitRequested = true;
}

void CefShutdown() {
    Backend& state = backend();
    while (!state.browsers.empty()) {
        CefRefPtr<WebKitBrowser> browser = state.browsers.front();
        browser->Finish();
    }
    CefRunPendingTasks();
    CefCancelDownloads();
    CefRevokeLocalFiles();
    state.app = nullptr;
    if (state.webSettings) g_object_unref(std::exchange(state.webSettings, nullptr));
    if (state.context) g_object_unref(std::exchange(state.context, nullptr));
}

void CefEnableHighDPISupport() {}

std::string CefGetProgramDirectory() { return vorm::platform::programFile().parent_path().string(); }

bool CefRegisterExtension(const CefString&, const CefString&, CefRefPtr<CefV8Handler>) { return false; }

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }
