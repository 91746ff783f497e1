/*
 * Decides what becomes of each answer a web view gets, by joining what three of its signals tell.
 * The decide-policy handler first notes the method of a navigation, then judges the answer: left
 * to the engine, refused or downloaded. The load-changed and load-failed handlers use the same
 * state to tell a main-frame load cancelled while still waiting from one that failed later. A
 * refused error status is kept in that state until takeErrorAnswer collects it or a new main-frame
 * load starts.
 */
#include "platform/cef/webkit/ResponsePolicy.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace {

constexpr const char* SupersededKey = "vorm-cef-superseded-load";
// Navigations remembered for their method; a page with more frames than this still works, only
// the oldest are forgotten.
constexpr size_t MaxRememberedNavigations = 64;

// A null response, or one without a readable Content-Disposition, counts as no attachment. The
// parameters are not asked for, so the disposition is the one string to free.
bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

}  // namespace

struct CefResponsePolicy::State {
    WebKitWebView* view = nullptr;
    AskAgain askAgain;
    NoContent noContent;
    std::deque<std::pair<std::string, std::string>> methods;  // address, method of navigations
    bool awaitingAnswer = false;                              // the main frame's load has not got its answer yet
    std::pair<std::string, int> errorAnswer;                  // address and status of the one refused

    // Searches from the newest entry, so an address first fetched with GET and then with POST
    // gives POST and is not asked for again. A forgotten address gives an empty string, which is
    // not GET either.
    std::string methodOf(const std::string& url) const {
        auto it = std::find_if(methods.rbegin(), methods.rend(), [&](const auto& each) { return each.first == url; });
        return it == methods.rend() ? "" : it->second;
    }
};

namespace {

using Policy = CefResponsePolicy::State;

gboolean onResponsePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* state = static_cast<Policy*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const gchar* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
        if (uri) {
            // A request that names no method counts as GET. The 65th entry pushes out the first.
            state->methods.emplace_back(uri, method ? method : "GET");
            if (state->methods.size() > MaxRememberedNavigations) state->methods.pop_front();
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(answer);
    // Cleared ahead of all the returns below: whatever is decided, an answer has come, so a later
    // cancel of this load is not taken for one before its answer.
    if (mainFrame) state->awaitingAnswer = false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (!response) return FALSE;
    if (CefIsNoContentStatus(status)) {
        // The engine would save an attachment so answered, and show an empty page of a type it shows.
        webkit_policy_decision_ignore(decision);
        if (mainFrame) state->noContent();
        return TRUE;
    }
    // A 404 of type text/html is shown by the engine as usual; a 404 attachment goes on to the
    // refusal below; a 200 attachment is downloaded even if its type could be shown.
    const bool shown = webkit_response_policy_decision_is_mime_type_supported(answer) && !isAttachment(response);
    if (shown) return FALSE;
    if (CefIsHttpErrorStatus(status)) {
        const gchar* uri = webkit_uri_response_get_uri(response);
        // Kept under the address the response reports, which takeErrorAnswer compares exactly. A
        // sub-frame's status is not stored here; SubFrames.cpp reads it from the resource.
        if (mainFrame && uri) state->errorAnswer = {uri, static_cast<int>(status)};
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
}

void onMainLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<Policy*>(data);
    // Start and redirect mean waiting; commit and finish end it.
    state->awaitingAnswer = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    // Cleared at the start alone, so the status outlasts the rest of the failing load but is not
    // handed to a later load of the same address.
    if (event == WEBKIT_LOAD_STARTED) state->errorAnswer = {};
}

gboolean onMainLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* state = static_cast<Policy*>(data);
    // The exchange stands first in the condition so that the flag is reset whatever the error was.
    const bool cancelledBeforeAnswer = std::exchange(state->awaitingAnswer, false) && uri &&
                                       g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!cancelledBeforeAnswer) return FALSE;
    const std::string url = uri;
    const bool web = g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://");
    if (web && state->methodOf(url) == "GET") state->askAgain(url);
    return FALSE;  // the client hears of the failure as usual
}

}  // namespace

// The callbacks are called without a check, so neither may be empty. No reference to the view is
// taken here, and the destructor still uses it.
CefResponsePolicy::CefResponsePolicy(WebKitWebView* view, AskAgain askAgain, NoContent noContent)
    : state_(std::make_unique<State>()) {
    state_->view = view;
    state_->askAgain = std::move(askAgain);
    state_->noContent = std::move(noContent);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onResponsePolicy), state_.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(onMainLoadChanged), state_.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(onMainLoadFailed), state_.get());
}

// The state pointer identifies the handlers connected above. They go before state_ is freed, since
// they hold it raw.
CefResponsePolicy::~CefResponsePolicy() { g_signal_handlers_disconnect_by_data(state_->view, state_.get()); }

// With 503 stored for an address, the first call for it returns 503 and the next 0. A call for
// another address leaves the stored status in place.
int CefResponsePolicy::takeErrorAnswer(const std::string& url) {
    if (state_->errorAnswer.first != url) return 0;
    return std::exchange(state_->errorAnswer, {}).second;
}

bool CefIsHttpErrorStatus(unsigned status) { return status >= 400 && status <= 599; }

bool CefIsNoContentStatus(unsigned status) { return status == 204 || status == 205 || status == 304; }

void CefMarkSupersededLoad(WebKitDownload* download) {
    g_object_set_data(G_OBJECT(download), SupersededKey, GINT_TO_POINTER(1));
}

// An unmarked download is left alone. Of the marked ones, a 200 text/html answer is a page and
// true, while the same answer sent as an attachment is false, because the disposition is tested
// before the type. No response at all counts as a page; without a view or a type, the download is
// kept.
bool CefIsSupersededPage(WebKitDownload* download, WebKitWebView* view) {
    if (!g_object_get_data(G_OBJECT(download), SupersededKey)) return false;
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return true;
    if (CefIsNoContentStatus(webkit_uri_response_get_status_code(response))) return true;
    if (isAttachment(response)) return false;
    const gchar* type = webkit_uri_response_get_mime_type(response);
    return view && type && webkit_web_view_can_show_mime_type(view, type);
}
