/*
 * Reports how the loads of a view's sub-frames end, by matching navigations to the resources that
 * start after them. The decide-policy handler queues the address of each navigation; when a
 * resource starts for a queued address, the entry is used up and, unless it is the main frame's, a
 * watch is attached to the resource. The watch then reports one outcome: ended with a status,
 * failed, or failed on TLS. Loads the page itself refuses arrive as a message and are reported as
 * failures too. A small frame object sends load requests the other way, to the page.
 */
#include "platform/cef/webkit/SubFrames.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include "platform/cef/CefV8.h"
#include "platform/cef/webkit/ErrorCodes.h"
#include "platform/cef/webkit/InitData.h"
#include "platform/cef/webkit/LocalFileScheme.h"
#include "platform/cef/webkit/LocalFileServer.h"
#include "platform/cef/webkit/ResponsePolicy.h"

// The view's handlers hold this raw, as the destructor disconnects them. The resources' handlers
// hold it weakly, as a resource may still be loading after the owner has gone.
struct CefSubFrameLoads::State {
    WebKitWebView* view = nullptr;
    Failed failed;
    Ended ended;
    TlsFailed tlsFailed;
    std::deque<std::string> pending;  // addresses of navigations decided, in order
    // Lets a handler that has just the raw pointer give weak references to its watches. A shared
    // pointer here would keep the state alive forever.
    std::weak_ptr<State> self;
};

namespace {

// Navigations whose resource has not started yet; a page with more frames than this still works,
// only its oldest pending addresses are forgotten.
constexpr size_t MaxPendingNavigations = 256;

using StatePtr = std::shared_ptr<CefSubFrameLoads::State>;

// Shared by the handlers of one resource, so that the finish knows whether a failure was already
// reported.
struct ResourceWatch {
    std::weak_ptr<CefSubFrameLoads::State> state;
    std::string url;  // as frames report it
    bool failed = false;
};

using WatchPtr = std::shared_ptr<ResourceWatch>;

// Runs once for each closure and frees that closure's handle; the watch itself goes with the last
// handle.
void deleteWatch(gpointer data, GClosure*) { delete static_cast<WatchPtr*>(data); }

// An error status that the view refused to download (the response policy) ends the load with
// that status, as a page with it does.
int refusedErrorStatus(WebKitWebResource* resource, GError* error) {
    // Other errors give 0 and are reported as failures. A zip answered with 404 and refused by the
    // policy gives 404, so its load is reported as ended with 404.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return 0;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    return CefIsHttpErrorStatus(status) ? static_cast<int>(status) : 0;
}

void onResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
    WatchPtr watch = *static_cast<WatchPtr*>(data);
    // Set before the state is looked up, and needed because the engine emits "finished" after
    // "failed" as well: without it the load would be reported twice.
    watch->failed = true;
    StatePtr state = watch->state.lock();
    if (!state) return;
    if (const int status = refusedErrorStatus(resource, error))
        state->ended(watch->url, status);
    else
        state->failed(watch->url, CefErrorCodeFromGError(error), error ? error->message : "");
}

// The engine then ends the resource as finished, without a response.
void onResourceTlsFailed(WebKitWebResource*, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                         gpointer data) {
    WatchPtr watch = *static_cast<WatchPtr*>(data);
    watch->failed = true;
    if (StatePtr state = watch->state.lock()) state->tlsFailed(watch->url, certificate, errors);
}

void onResourceFinished(WebKitWebResource* resource, gpointer data) {
    // This copy keeps the watch alive while the disconnects below release the handlers' own
    // handles.
    WatchPtr watch = *static_cast<WatchPtr*>(data);
    // Matched by function, so handlers that others connected to the resource stay.
    g_signal_handlers_disconnect_matched(resource, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onResourceFailed), nullptr);
    g_signal_handlers_disconnect_matched(resource, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onResourceTlsFailed), nullptr);
    g_signal_handlers_disconnect_matched(resource, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onResourceFinished), nullptr);
    if (watch->failed) return;
    StatePtr state = watch->state.lock();
    if (!state) return;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    // A load that finishes without a response is reported with status 0.
    state->ended(watch->url, response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0);
}

// Runs for the navigations of all frames, the main one included; which frame it was is settled
// when the resource starts.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* state = static_cast<CefSubFrameLoads::State*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return FALSE;
    // Duplicates are kept on purpose: two frames with the same address start two resources, and
    // each uses up one entry.
    state->pending.emplace_back(uri);
    if (state->pending.size() > MaxPendingNavigations) state->pending.pop_front();
    return FALSE;  // the engine decides as usual
}

// The resource of a pending navigation that is not the main frame's is a sub-frame's load.
void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
    auto* state = static_cast<CefSubFrameLoads::State*>(data);
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (!uri) return;
    // The engine marks a frame's own load as a navigation; a page's fetch of the same address is
    // not one. Requests without the mark (addresses the engine sends none to) go by address.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
        if (const char* mode = soup_message_headers_get_one(headers, "Sec-Fetch-Mode"))
            if (g_ascii_strcasecmp(mode, "navigate") != 0) return;
    auto it = std::find(state->pending.begin(), state->pending.end(), uri);
    if (it == state->pending.end()) return;
    // Removed before the main-frame test, so that the main frame's own entry cannot later match a
    // sub-frame's resource of the same address.
    state->pending.erase(it);
    if (resource == webkit_web_view_get_main_resource(view)) return;
    // Each of the three connections needs a handle of its own, because deleteWatch deletes the one
    // it is given.
    auto* watch = new WatchPtr(std::make_shared<ResourceWatch>());
    (*watch)->state = state->self;
    (*watch)->url = CefFromLocalFileSchemeUrl(uri);
    g_signal_connect_data(resource, "failed", G_CALLBACK(onResourceFailed), watch, deleteWatch, GConnectFlags(0));
    g_signal_connect_data(resource, "failed-with-tls-errors", G_CALLBACK(onResourceTlsFailed), new WatchPtr(*watch),
                          deleteWatch, GConnectFlags(0));
    g_signal_connect_data(resource, "finished", G_CALLBACK(onResourceFinished), new WatchPtr(*watch), deleteWatch,
                          GConnectFlags(0));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new main-frame load replaces the page, so addresses left by the old page's frames must not
    // match resources of the new one.
    if (event == WEBKIT_LOAD_STARTED) static_cast<CefSubFrameLoads::State*>(data)->pending.clear();
}

// Stands for a sub-frame by its address alone, with no engine object behind it. The address is set
// at creation, and LoadURL uses it to tell the page which frame to load.
class SubFrame : public CefFrame {
public:
    // Holds a reference to the view, released in the destructor, so the view outlasts this object.
    // isValid is called without a check and must not be empty.
    SubFrame(WebKitWebView* view, std::function<bool()> isValid, std::string url)
        : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), isValid_(std::move(isValid)), url_(std::move(url)) {}
    ~SubFrame() override { g_object_unref(view_); }
    bool IsValid() override { return isValid_(); }
    bool IsMain() override { return false; }
    CefString GetURL() override { return url_; }
    // Local files travel under the layer's scheme, which serves just the files loaded this way.
    void LoadURL(const CefString& url) override {
        if (!isValid_()) return;
        std::string target = url;
        // An empty path means the address is no local file, and it is sent as it stands.
        if (const std::string path = CefFilePathOfUrl(target); !path.empty()) {
            // Granted before the message goes out, so that the file can be served by the time the
            // page asks for it.
            CefGrantLocalFile(path);
            target = CefToLocalFileSchemeUrl(target);
        }
        CefSendToPage(view_, CefLoadFrameMessageName, g_variant_new("(ss)", url_.c_str(), target.c_str()));
    }
    // Callers must expect null here.
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    // Process messages travel between pages, not frames: the main frame's do the same.
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        // Just the name of the message is sent. One for another process, a null one, or one sent
        // when the frame is no longer valid is dropped silently.
        if (target == PID_RENDERER && message && isValid_()) CefSendToPage(view_, message->GetName().c_str());
    }

private:
    WebKitWebView* view_;
    std::function<bool()> isValid_;
    std::string url_;
    IMPLEMENT_REFCOUNTING(SubFrame);
};

}  // namespace

// The callbacks must not be empty, as they are called unchecked. The view is not referenced, so it
// must outlive this object.
CefSubFrameLoads::CefSubFrameLoads(WebKitWebView* view, Failed failed, Ended ended, TlsFailed tlsFailed)
    : state_(std::make_shared<State>()) {
    state_->view = view;
    state_->failed = std::move(failed);
    state_->ended = std::move(ended);
    state_->tlsFailed = std::move(tlsFailed);
    // Set before the signals are connected, since a watch made without it could not find the
    // state.
    state_->self = state_;
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), state_.get());
    g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), state_.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), state_.get());
}

// Resources still loading keep their handlers, but their weak references no longer lock once
// state_ is gone, so they report nothing.
CefSubFrameLoads::~CefSubFrameLoads() { g_signal_handlers_disconnect_by_data(state_->view, state_.get()); }

// Returns true when the message is this class's own, even if its parameters are malformed and
// nothing is reported; false leaves it to the caller.
bool CefSubFrameLoads::onPageMessage(WebKitUserMessage* message) {
    if (std::string_view(webkit_user_message_get_name(message)) != CefFrameRefusedMessageName) return false;
    GVariant* params = webkit_user_message_get_parameters(message);
    // Checked first, because g_variant_get needs a value that matches its format.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return true;
    const gchar* url = nullptr;
    const gchar* text = nullptr;
    // The & borrows both strings from the message: they are not freed here and last as long as its
    // parameters.
    g_variant_get(params, "(&s&s)", &url, &text);
    // The code of the engine's error for a refused port.
    GError refusal{WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, const_cast<gchar*>(text)};
    // Converted as for the watches, so that both kinds of failure name a frame by the same form of
    // address.
    state_->failed(CefFromLocalFileSchemeUrl(url), CefErrorCodeFromGError(&refusal), text);
    return true;
}

CefRefPtr<CefFrame> CefCreateSubFrame(WebKitWebView* view, std::function<bool()> isValid, const std::string& url) {
    return new SubFrame(view, std::move(isValid), url);
}

// Takes over a floating params, such as a fresh g_variant_new. No callback is given, so neither a
// reply nor a failed delivery is noticed.
void CefSendToPage(WebKitWebView* view, const char* name, GVariant* params) {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
}
