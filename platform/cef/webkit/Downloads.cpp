#include "platform/cef/webkit/Downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cef/webkit/GObjectPtr.h"
#include "platform/cef/webkit/ResponsePolicy.h"
#include "platform/process/LeftoverFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* ItemIdKey = "vorm-cef-download-id";
// Names tried for a destination held by another download: "name (1).ext" up to this number.
constexpr int MaxAlternativeNames = 1000;
// A file written aside: ".<pid>-<id>-<n>" then this, then the engine's own suffix beside it.
constexpr std::string_view PartialSuffix = ".download-part";
constexpr std::string_view EngineSuffix = ".wkdownload";

uint32_t nextDownloadId() {
    static uint32_t next = 0;
    return ++next;
}

class Download;

// Downloads in flight, and the destinations they will take.
std::set<Download*>& liveDownloads() {
    static std::set<Download*> live;
    return live;
}
std::set<std::string>& heldDestinations() {
    static std::set<std::string> held;
    return held;
}

// The body came with a content coding (compressed) that the engine decoded. The engine decodes
// only codings it knows, and leaves a body with an unknown one (or none but "identity") as sent.
bool encoded(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* codings = headers ? soup_message_headers_get_list(headers, "Content-Encoding") : nullptr;
    if (!codings) return false;
    bool decoded = false;
    gchar** list = g_strsplit(codings, ",", -1);
    for (gchar** each = list; *each; ++each) {
        const gchar* coding = g_strstrip(*each);
        if (!*coding || g_ascii_strcasecmp(coding, "identity") == 0) continue;
        bool known = false;
        for (const char* name : {"gzip", "x-gzip", "deflate", "br", "zstd"})
            known = known || g_ascii_strcasecmp(coding, name) == 0;
        if (!known) {
            decoded = false;
            break;
        }
        decoded = true;
    }
    g_strfreev(list);
    return decoded;
}

cef_download_interrupt_reason_t reasonOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
        case ENAMETOOLONG:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG;
        default:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
    }
}

// "stem (n).ext" beside path.
std::string alternativeName(const std::string& path, int n) {
    const fs::path wanted(path);
    return (wanted.parent_path() / (wanted.stem().string() + " (" + std::to_string(n) + ")" +
                                    wanted.extension().string()))
        .string();
}

// An answer that is no file of the user's: an error status, or one without content.
bool unsaved(guint status) { return status >= 400 || CefIsNoContentStatus(status); }

bool taken(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The first of path, "stem (1).ext", "stem (2).ext", ... that no download holds and no file takes;
// path itself also when a file takes it (the user or the client chose to replace it).
std::string freeDestination(const std::string& path) {
    if (!heldDestinations().count(path)) return path;
    for (int n = 1; n <= MaxAlternativeNames; ++n)
        if (const std::string candidate = alternativeName(path, n);
            !heldDestinations().count(candidate) && !taken(candidate))
            return candidate;
    return "";
}

// Gives from the name to, unless a file takes to already (that of another process): 0, or errno.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that rename: a link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The pid in the name of a file written aside, ".<pid>-<id>-<n>.download-part" or the engine's
// "<that>.wkdownload"; 0 for any other name.
pid_t partialOwner(std::string_view name) {
    if (name.ends_with(EngineSuffix)) name.remove_suffix(EngineSuffix.size());
    if (!name.starts_with('.') || !name.ends_with(PartialSuffix)) return 0;
    name.remove_prefix(1);
    name.remove_suffix(PartialSuffix.size());
    const std::size_t first = name.find('-');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = name.find('-', first + 1);
    if (second == std::string_view::npos || !vorm::platform::allDigits(name.substr(0, first)) || name.front() == '0' ||
        !vorm::platform::allDigits(name.substr(first + 1, second - first - 1)) ||
        !vorm::platform::allDigits(name.substr(second + 1)))
        return 0;
    pid_t owner = 0;
    if (std::from_chars(name.data(), name.data() + first, owner).ec != std::errc()) return 0;
    return owner;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void syncFolderOf(const std::string& path) {
    const int fd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

class Download : public CefDownloadItem {
public:
    Download(WebKitDownload* download, CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client, WebKitWebView* view,
             GtkWindow* window)
        : download_(download),
          browser_(std::move(browser)),
          client_(std::move(client)),
          view_(view),
          window_(window),
          id_(nextDownloadId()) {
        if (WebKitURIRequest* request = webkit_download_get_request(download))
            if (const gchar* uri = webkit_uri_request_get_uri(request)) url_ = uri;
        liveDownloads().insert(this);
    }
    ~Download() override {
        liveDownloads().erase(this);
        release();
    }

    uint32_t GetId() override { return id_; }
    CefString GetURL() override { return url_; }
    CefString GetSuggestedFileName() override { return suggested_; }
    CefString GetFullPath() override { return path_; }
    bool IsInProgress() override { return state_ == State::Running; }
    bool IsComplete() override { return state_ == State::Complete; }
    bool IsCanceled() override { return state_ == State::Cancelled; }
    bool IsInterrupted() override { return state_ == State::Interrupted; }
    cef_download_interrupt_reason_t GetInterruptReason() override { return reason_; }
    CefString GetInterruptText() override { return reasonText_; }

    gboolean decideDestination(const gchar* suggested);
    void takeDestination(std::string path);
    bool belongsTo(const CefRefPtr<CefBrowser>& browser) const { return browser_ && browser_->IsSame(browser); }
    // Another browser's from now on; a save dialog open for it stays, over that browser's window.
    void handOver(CefRefPtr<CefBrowser> browser, CefRefPtr<CefClient> client, WebKitWebView* view, GtkWindow* window) {
        browser_ = std::move(browser);
        client_ = std::move(client);
        view_ = GWeakPtr<WebKitWebView>(view);
        window_ = window;
        if (dialog_) {
            gtk_window_set_transient_for(GTK_WINDOW(dialog_), window_);
            gtk_window_present(GTK_WINDOW(dialog_));
        }
    }
    void failed(GError* error) {
        if (state_ != State::Running) return;
        if (const guint status = responseStatus(); unsaved(status)) {
            end(State::Interrupted, CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED,
                "the server answered HTTP " + std::to_string(status));
            return;
        }
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
            end(State::Cancelled, CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, "cancelled");
        else
            end(State::Interrupted,
                g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)
                    ? CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED
                    : CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED,
                std::string("interrupted: ") + (error && error->message ? error->message : "unknown error"));
    }
    void finished() {
        if (state_ != State::Running) return;
        if (partial_.empty()) {  // ended before it had a file
            end(State::Cancelled, CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, "cancelled");
            return;
        }
        if (const guint status = responseStatus(); unsaved(status)) {
            end(State::Interrupted, CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED,
                "the server answered HTTP " + std::to_string(status));
            return;
        }
        // The engine takes a connection closed early for the end of the body. The length counts
        // bytes on the wire, the engine the decoded ones: alike only for a body sent as it is.
        const guint64 received = webkit_download_get_received_data_length(download_);
        if (WebKitURIResponse* response = webkit_download_get_response(download_))
            if (const guint64 announced = webkit_uri_response_get_content_length(response);
                announced > 0 && !encoded(response) && received != announced) {
                end(State::Interrupted, CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED,
                    "interrupted: " + std::to_string(received) + " of " + std::to_string(announced) + " bytes arrived");
                return;
            }
        // The whole file is in the partial one: it takes its place now.
        if (const int fd = ::open(partial_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        if (const int error = placePartial()) {
            end(State::Interrupted, reasonOfErrno(error), "cannot be saved as " + path_ + ": " + std::strerror(error));
            return;
        }
        partial_.clear();
        syncFolderOf(path_);
        end(State::Complete, CEF_DOWNLOAD_INTERRUPT_REASON_NONE, "");
    }
    // Layer shutdown: the engine stops, the files written aside go.
    void cancelForShutdown() {
        if (state_ != State::Running) return;
        state_ = State::Cancelled;
        reason_ = CEF_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN;
        reasonText_ = "cancelled: the program ends";
        closeDialog();
        webkit_download_cancel(download_);
        release();
        update();
    }
    // The engine's download goes. One that ended neither way went with the network process.
    void gone() {
        if (state_ == State::Running)
            end(State::Interrupted, CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED,
                "interrupted: the network process ended");
        download_ = nullptr;
    }

private:
    enum class State { Running, Complete, Cancelled, Interrupted };

    guint responseStatus() {
        WebKitURIResponse* response = webkit_download_get_response(download_);
        return response ? webkit_uri_response_get_status_code(response) : 0;
    }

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

    // Holds the item, not the engine's download, so that a download the engine drops goes.
    class Canceller : public CefDownloadItemCallback {
    public:
        explicit Canceller(CefRefPtr<Download> item) : item_(std::move(item)) {}
        void Cancel() override {
            if (item_->download_) webkit_download_cancel(item_->download_);
        }

    private:
        CefRefPtr<Download> item_;
        IMPLEMENT_REFCOUNTING(Canceller);
    };

    // Opens the save dialog, proposing path, and returns: the engine waits for the destination.
    // takeDestination follows with the path chosen, or "" when the user cancels or the browser's
    // window goes, before or while the dialog is open.
    void askUser(const std::string& path) {
        CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
        if (!frame || !frame->IsValid()) {
            takeDestination("");
            return;
        }
        GtkWidget* dialog = gtk_file_chooser_dialog_new("Save File", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        dialog_ = dialog;
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const fs::path proposed(path);
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        // One reference per connected signal, dropped when the dialog goes.
        AddRef();
        g_signal_connect_data(dialog, "response", G_CALLBACK(onDialogResponse), this, releaseDialogHandler,
                              GConnectFlags(0));
        AddRef();
        g_signal_connect_data(dialog, "destroy", G_CALLBACK(onDialogDestroyed), this, releaseDialogHandler,
                              GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
    }

    static void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
        CefRefPtr<Download> self(static_cast<Download*>(data));
        std::string chosen;
        if (response == GTK_RESPONSE_ACCEPT)
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                chosen = file;
                g_free(file);
            }
        self->closeDialog();
        self->takeDestination(chosen);
    }

    static void onDialogDestroyed(GtkWidget*, gpointer data) {
        CefRefPtr<Download> self(static_cast<Download*>(data));
        if (!self->dialog_) return;
        self->dialog_ = nullptr;  // gone with its window
        self->takeDestination("");
    }

    static void releaseDialogHandler(gpointer data, GClosure*) { static_cast<Download*>(data)->Release(); }

    // Closes the save dialog, if open, without an answer.
    void closeDialog() {
        GtkWidget* dialog = std::exchange(dialog_, nullptr);
        if (!dialog) return;
        CefRefPtr<Download> keep(this);
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_widget_destroy(dialog);
    }

    // The partial file takes the destination's name: 0, or errno. A file there replaced only when
    // one was there as the destination was chosen (the user's "Replace", or the client's own
    // choice); one that came meanwhile (another process's download) stays, and this one takes the
    // next free alternative name.
    int placePartial() {
        if (mayReplace_) return ::rename(partial_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        int error = renameWithoutReplacing(partial_, path_);
        for (int n = 1; error == EEXIST && n <= MaxAlternativeNames; ++n) {
            const std::string candidate = alternativeName(path_, n);
            if (heldDestinations().count(candidate)) continue;
            if ((error = renameWithoutReplacing(partial_, candidate)) == 0) {
                if (holds_) heldDestinations().erase(path_);
                holds_ = false;
                path_ = candidate;
            }
        }
        return error;
    }

    // A new hidden file in the destination's folder for the engine to write; "" with errno set.
    std::string makePartial() {
        const fs::path folder = fs::path(path_).parent_path();
        for (int n = 0; n < MaxAlternativeNames; ++n) {
            const std::string candidate = (folder / ("." + std::to_string(::getpid()) + "-" + std::to_string(id_) +
                                                     "-" + std::to_string(n) + ".download-part"))
                                              .string();
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return candidate;
            }
            if (errno != EEXIST) return "";
        }
        errno = EEXIST;
        return "";
    }

    // Ends the download before the engine has a destination: it is cancelled, the client told why.
    void refuse(cef_download_interrupt_reason_t reason, const std::string& text) {
        CefRefPtr<Download> keep(this);
        end(reason == CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ? State::Cancelled : State::Interrupted, reason,
            text);
        webkit_download_cancel(download_);
    }

    // Leaves the destination and removes the files written aside (the engine's too).
    void release() {
        if (!partial_.empty()) {
            ::unlink(partial_.c_str());
            ::unlink((partial_ + ".wkdownload").c_str());
            partial_.clear();
        }
        if (holds_) heldDestinations().erase(path_);
        holds_ = false;
    }

    void end(State state, cef_download_interrupt_reason_t reason, const std::string& text) {
        closeDialog();  // nothing left to ask
        state_ = state;
        reason_ = reason;
        reasonText_ = text;
        release();
        update();
    }

    void update() {
        CefRefPtr<Download> keep(this);
        if (auto handler = client_->GetDownloadHandler()) handler->OnDownloadUpdated(browser_, keep, new Canceller(keep));
    }

    // The download holds this object, never the other way round; null once it has gone.
    WebKitDownload* download_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefClient> client_;
    GWeakPtr<WebKitWebView> view_;  // the browser's: it tells the types a page may have
    GtkWindow* window_;
    GtkWidget* dialog_ = nullptr;  // the open save dialog
    const uint32_t id_;
    std::string url_, suggested_, path_;
    std::string partial_;  // the file the engine writes, until it takes its place or goes
    bool holds_ = false;   // path_ is among the held destinations
    bool mayReplace_ = false;  // a file took path_ as it was chosen: the user or the client replaces it
    State state_ = State::Running;
    cef_download_interrupt_reason_t reason_ = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
    std::string reasonText_;
    IMPLEMENT_REFCOUNTING(Download);
};

gboolean Download::decideDestination(const gchar* suggested) {
    CefRefPtr<Download> keep(this);
    if (CefIsSupersededPage(download_, view_.lock().get())) {
        // A page that a newer navigation replaced: no download of the user's, nothing to tell.
        state_ = State::Cancelled;
        webkit_download_cancel(download_);
        return TRUE;
    }
    suggested_ = suggested ? suggested : "";
    // An error status, or an answer without content, is no file of the user's: never offered for saving.
    if (const guint status = responseStatus(); unsaved(status)) {
        refuse(CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED, "the server answered HTTP " + std::to_string(status));
        return TRUE;
    }
    CefRefPtr<Destination> destination(new Destination);
    if (auto handler = client_->GetDownloadHandler())
        handler->OnBeforeDownload(browser_, keep, suggested_, destination);
    const std::string path = destination->chosen ? destination->path : "";
    if (!path.empty() && destination->dialog)
        askUser(path);
    else
        takeDestination(path);
    return TRUE;  // the engine waits until a destination is set or the download is cancelled
}

void Download::takeDestination(std::string path) {
    CefRefPtr<Download> keep(this);
    if (state_ != State::Running) return;  // ended while the dialog was open
    if (path.empty()) return refuse(CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, "cancelled");
    const std::string wanted = path;
    path = freeDestination(wanted);
    if (path.empty())
        return refuse(CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED,
                      "cannot be saved as " + wanted + ": every alternative name is taken");
    path_ = path;
    const fs::path target(path_);
    const long nameMax = ::pathconf(target.parent_path().c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && target.filename().string().size() > static_cast<size_t>(nameMax))
        return refuse(CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG,
                      "cannot be saved as " + path_ + ": " + std::strerror(ENAMETOOLONG));
    CefRemoveStaleDownloadParts(target.parent_path().string());
    partial_ = makePartial();
    if (partial_.empty()) {
        const int error = errno;
        return refuse(reasonOfErrno(error), "cannot be saved as " + path_ + ": " + std::strerror(error));
    }
    gchar* uri = g_filename_to_uri(partial_.c_str(), nullptr, nullptr);
    if (!uri) return refuse(CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED, "cannot be saved as " + path_);
    heldDestinations().insert(path_);
    holds_ = true;
    mayReplace_ = taken(path_);
    // The engine replaces the empty file made for it, and writes beside it until it is complete.
    webkit_download_set_allow_overwrite(download_, TRUE);
    webkit_download_set_destination(download_, uri);
    g_free(uri);
    update();  // in progress, with its destination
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
void onDownloadGone(gpointer data, GObject*) {
    auto* item = static_cast<Download*>(data);
    item->gone();
    item->Release();
}

}  // namespace

uint32_t CefWatchDownload(WebKitDownload* download,
                          const std::function<CefRefPtr<CefBrowser>(WebKitWebView*)>& browserOf,
                          const std::function<CefRefPtr<CefClient>(WebKitWebView*)>& clientOf,
                          const std::function<GtkWindow*(WebKitWebView*)>& windowOf) {
    if (gpointer known = g_object_get_data(G_OBJECT(download), ItemIdKey)) return GPOINTER_TO_UINT(known);
    WebKitWebView* view = webkit_download_get_web_view(download);
    CefRefPtr<CefBrowser> browser = view ? browserOf(view) : nullptr;
    CefRefPtr<CefClient> client = view ? clientOf(view) : nullptr;
    if (!browser || !client) {
        webkit_download_cancel(download);
        return 0;
    }
    auto* item = new Download(download, browser, client, view, windowOf(view));
    g_object_set_data(G_OBJECT(download), ItemIdKey, GUINT_TO_POINTER(item->GetId()));
    // One reference per connected signal, and one for the watch on its end, dropped when the
    // download goes.
    item->AddRef();
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(onDecideDestination), item, releaseDownload,
                          GConnectFlags(0));
    item->AddRef();
    g_signal_connect_data(download, "failed", G_CALLBACK(onFailed), item, releaseDownload, GConnectFlags(0));
    item->AddRef();
    g_signal_connect_data(download, "finished", G_CALLBACK(onFinished), item, releaseDownload, GConnectFlags(0));
    item->AddRef();
    g_object_weak_ref(G_OBJECT(download), onDownloadGone, item);
    return item->GetId();
}

void CefRemoveStaleDownloadParts(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const uid_t user = ::geteuid();
    vorm::platform::removeFilesOfEndedProcesses(
        fd, partialOwner, [user](const struct stat& status) { return status.st_uid != user; }, [](const char*) {});
    ::close(fd);
}

void CefHandOverDownloads(CefRefPtr<CefBrowser> from, CefRefPtr<CefBrowser> to, CefRefPtr<CefClient> client,
                          WebKitWebView* view, GtkWindow* window) {
    const std::set<Download*> live = liveDownloads();
    for (Download* download : live)
        if (download->belongsTo(from)) download->handOver(to, client, view, window);
}

void CefCancelDownloads() {
    const std::set<Download*> live = liveDownloads();
    for (Download* download : live) {
        CefRefPtr<Download> keep(download);
        download->cancelForShutdown();
    }
}
