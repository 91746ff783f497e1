#include "platform/cef/webkit/Downloads.h"

#include <glib/gstdio.h>

#include <filesystem>

#include "platform/cef/webkit/GObjectPtr.h"

namespace {

uint32_t nextDownloadId() {
    static uint32_t next = 0;
    return ++next;
}

class Download : public CefDownloadItem {
public:
    Download(WebKitDownload* download, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client, GtkWindow* window)
        : download_(download),
          browser_(std::move(browser)),
          client_(std::move(client)),
          window_(window),
          id_(nextDownloadId()) {
        if (WebKitURIRequest* request = webkit_download_get_request(download))
            if (const gchar* uri = webkit_uri_request_get_uri(request)) url_ = uri;
    }

    uint32_t GetId() override { return id_; }
    CefString GetURL() override { return url_; }
    CefString GetSuggestedFileName() override { return suggested_; }
    CefString GetFullPath() override { return path_; }
    bool IsInProgress() override { return state_ == State::Running; }
    bool IsComplete() override { return state_ == State::Complete; }
    bool IsCanceled() override { return state_ == State::Cancelled; }
    bool IsInterrupted() override { return state_ == State::Interrupted; }

    gboolean decideDestination(const gchar* suggested);
    void failed(GError* error) {
        if (state_ != State::Running) return;
        state_ = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                     ? State::Cancelled
                     : State::Interrupted;
        update();
    }
    void finished() {
        if (state_ != State::Running) return;
        state_ = State::Complete;
        if (WebKitURIResponse* response = webkit_download_get_response(download_))
            if (webkit_uri_response_get_status_code(response) >= 400) {
                state_ = State::Interrupted;
                if (!path_.empty()) g_unlink(path_.c_str());
            }
        update();
    }

private:
    enum class State { Running, Complete, Cancelled, Interrupted };

    class Destination : public CefBeforeDownloadCallback {
    public:
        void Continue(const CefString& path, bool showDialog) override {
            chosen = true;
            this->path = path;
            dialog = showDialog;
        }
        bool chosen = false, dialog = false;
        std::string path;
        IMPLEMENT_REFCOUNTING(Destination);
    };

    class Canceller : public CefDownloadItemCallback {
    public:
        explicit Canceller(WebKitDownload* download) : download_(GObjectPtr<WebKitDownload>::retain(download)) {}
        void Cancel() override { webkit_download_cancel(download_.get()); }

    private:
        GObjectPtr<WebKitDownload> download_;
        IMPLEMENT_REFCOUNTING(Canceller);
    };

    // The save dialog, proposing path; "" when the user cancels.
    std::string askUser(const std::string& path) {
        GtkWidget* dialog = gtk_file_chooser_dialog_new("Save File", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const std::filesystem::path proposed(path);
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        std::string chosen;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
                chosen = file;
                g_free(file);
            }
        }
        gtk_widget_destroy(dialog);
        return chosen;
    }

    void update() {
        CefRefPtr<Download> keep(this);
        if (auto handler = client_->GetDownloadHandler())
            handler->OnDownloadUpdated(browser_, keep, new Canceller(download_));
    }

    WebKitDownload* download_;  // the download holds this object, never the other way round
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefClient> client_;
    GtkWindow* window_;
    const uint32_t id_;
    std::string url_, suggested_, path_;
    State state_ = State::Running;
    IMPLEMENT_REFCOUNTING(Download);
};

gboolean Download::decideDestination(const gchar* suggested) {
    CefRefPtr<Download> keep(this);
    suggested_ = suggested ? suggested : "";
    CefRefPtr<Destination> destination(new Destination);
    if (auto handler = client_->GetDownloadHandler())
        handler->OnBeforeDownload(browser_, keep, suggested_, destination);
    std::string path = destination->chosen ? destination->path : "";
    if (!path.empty() && destination->dialog) path = askUser(path);
    if (path.empty()) {
        webkit_download_cancel(download_);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download_);
        return TRUE;
    }
    path_ = path;
    webkit_download_set_allow_overwrite(download_, TRUE);
    webkit_download_set_destination(download_, uri);
    g_free(uri);
    return TRUE;
}

gboolean onDecideDestination(WebKitDownload*, gchar* suggested, gpointer data) {
    return static_cast<Download*>(data)->decideDestination(suggested);
}
void onFailed(WebKitDownload*, GError* error, gpointer data) { static_cast<Download*>(data)->failed(error); }
// The last signal of every download: the handlers go, and with them their references.
void onFinished(WebKitDownload* download, gpointer data) {
    static_cast<Download*>(data)->finished();
    g_signal_handlers_disconnect_by_data(download, data);
}
void releaseDownload(gpointer data, GClosure*) { static_cast<Download*>(data)->Release(); }

}  // namespace

void CefWatchDownload(WebKitDownload* download, const std::function<CefRefPtr<CefBrowser>(WebKitWebView*)>& browserOf,
                      const std::function<CefRefPtr<CefClient>(WebKitWebView*)>& clientOf,
                      const std::function<GtkWindow*(WebKitWebView*)>& windowOf) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    CefRefPtr<CefBrowser> browser = view ? browserOf(view) : nullptr;
    CefRefPtr<CefClient> client = view ? clientOf(view) : nullptr;
    if (!browser || !client) {
        webkit_download_cancel(download);
        return;
    }
    auto* item = new Download(download, browser, client, windowOf(view));
    // One reference per connected signal, dropped when the download goes.
    item->AddRef();
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(onDecideDestination), item, releaseDownload,
                          GConnectFlags(0));
    item->AddRef();
    g_signal_connect_data(download, "failed", G_CALLBACK(onFailed), item, releaseDownload, GConnectFlags(0));
    item->AddRef();
    g_signal_connect_data(download, "finished", G_CALLBACK(onFinished), item, releaseDownload, GConnectFlags(0));
}
