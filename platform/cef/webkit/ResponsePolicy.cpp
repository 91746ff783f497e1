#include "platform/cef/webkit/ResponsePolicy.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <set>
#include <utility>

namespace {

constexpr const char* SupersededKey = "vorm-cef-superseded-load";
// Navigations remembered for their method; a page with more frames than this still works, only
// the oldest are forgotten.
constexpr size_t MaxRememberedNavigations = 64;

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
    Lost lost;
    // Navigations in order, address and whether their request has left (a frame's leaves as a
    // resource of the view as well; a frame's navigation is told apart by nothing else).
    std::deque<std::pair<std::string, bool>> navigations;
    std::string converting;  // the address of an answer taken for a download that has not started
    std::string loading;     // the address of the main frame's load in flight
    std::set<std::string> askedAgain;  // addresses asked again: the engine's own download goes
    std::deque<std::pair<std::string, std::string>> methods;  // address, method of navigations
    bool awaitingAnswer = false;                              // the main frame's load has not got its answer yet
    std::pair<std::string, int> errorAnswer;                  // address and status of the one refused

    std::string methodOf(const std::string& url) const {
        auto it = std::find_if(methods.rbegin(), methods.rend(), [&](const auto& each) { return each.first == url; });
        return it == methods.rend() ? "" : it->second;
    }

    // The main frame's load of url began or was answered: the navigations before it that never
    // sent their request were replaced by it.
    void mainLoadOf(const char* url) {
        if (!url) return;
        auto it = std::find_if(navigations.rbegin(), navigations.rend(), [&](const auto& each) { return each.first == url; });
        if (it == navigations.rend()) return;
        std::deque<std::pair<std::string, bool>> before(navigations.begin(), std::prev(it.base()));
        navigations.erase(navigations.begin(), it.base());
        for (const auto& [address, sent] : before)
            if (!sent && address != url) dropped(address, "the next navigation in its window replaced it before it was sent");
    }
    void sent(const std::string& url) {
        for (auto& each : navigations)
            if (each.first == url) each.second = true;
    }
    bool unsent() const {
        return std::any_of(navigations.begin(), navigations.end(), [](const auto& each) { return !each.second; });
    }

    // The load of url is gone before it became a page or a download: asked again once as a
    // download when it is a GET of http(s), otherwise told as lost.
    void dropped(const std::string& url, const std::string& why) {
        if (url.empty() || askedAgain.count(url)) return;
        const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        const std::string method = methodOf(url);
        if (web && (method == "GET" || method.empty())) {
            askedAgain.insert(url);
            askAgain(url);
        } else if (web) {
            lost(url, why + "; a form's " + method + " is not sent again");
        }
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
            state->methods.emplace_back(uri, method ? method : "GET");
            if (state->methods.size() > MaxRememberedNavigations) state->methods.pop_front();
            if (webkit_navigation_action_is_redirect(action)) return FALSE;  // the load goes on
            state->askedAgain.erase(uri);  // a new click on it: its download is this one
            state->navigations.emplace_back(uri, false);
            if (state->navigations.size() > MaxRememberedNavigations) state->navigations.pop_front();
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(answer);
    if (mainFrame) state->awaitingAnswer = false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    if (mainFrame && response) state->mainLoadOf(webkit_uri_response_get_uri(response));
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (!response) return FALSE;
    if (CefIsNoContentStatus(status)) {
        // The engine would save an attachment so answered, and show an empty page of a type it shows.
        webkit_policy_decision_ignore(decision);
        if (mainFrame) state->loading.clear();
        if (mainFrame) state->noContent();
        return TRUE;
    }
    const bool shown = webkit_response_policy_decision_is_mime_type_supported(answer) && !isAttachment(response);
    if (shown) return FALSE;
    if (CefIsHttpErrorStatus(status)) {
        const gchar* uri = webkit_uri_response_get_uri(response);
        if (mainFrame && uri) state->errorAnswer = {uri, static_cast<int>(status)};
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (mainFrame) {
        const gchar* uri = webkit_uri_response_get_uri(response);
        state->converting = uri ? uri : "";
        state->loading.clear();
    }
    webkit_policy_decision_download(decision);
    return TRUE;
}

void onMainLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<Policy*>(data);
    state->awaitingAnswer = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    const gchar* uri = webkit_web_view_get_uri(state->view);
    if (event == WEBKIT_LOAD_STARTED) state->mainLoadOf(uri);
    if (event == WEBKIT_LOAD_STARTED) {
        state->errorAnswer = {};
        // The answer taken for a download before this load began never became one.
        if (!state->converting.empty())
            state->dropped(std::exchange(state->converting, {}),
                           "the next navigation in its window replaced it before it became a download");
    }
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
        state->loading = uri && *uri ? uri : state->navigations.empty() ? "about:blank" : state->navigations.back().first;
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) state->loading.clear();
}

void onResourceLoad(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
    auto* state = static_cast<Policy*>(data);
    if (const gchar* uri = webkit_uri_request_get_uri(request)) state->sent(uri);
}

gboolean onMainLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* state = static_cast<Policy*>(data);
    const bool cancelledBeforeAnswer = std::exchange(state->awaitingAnswer, false) && uri &&
                                       g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    state->loading.clear();
    if (cancelledBeforeAnswer)
        state->dropped(uri, "the next navigation in its window cancelled it before its answer came");
    return FALSE;  // the client hears of the failure as usual
}

}  // namespace

CefResponsePolicy::CefResponsePolicy(WebKitWebView* view, AskAgain askAgain, NoContent noContent, Lost lost)
    : state_(std::make_unique<State>()) {
    state_->view = view;
    state_->askAgain = std::move(askAgain);
    state_->noContent = std::move(noContent);
    state_->lost = std::move(lost);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onResponsePolicy), state_.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(onMainLoadChanged), state_.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(onMainLoadFailed), state_.get());
    g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoad), state_.get());
}

CefResponsePolicy::~CefResponsePolicy() { g_signal_handlers_disconnect_by_data(state_->view, state_.get()); }

int CefResponsePolicy::takeErrorAnswer(const std::string& url) {
    if (state_->errorAnswer.first != url) return 0;
    return std::exchange(state_->errorAnswer, {}).second;
}

bool CefResponsePolicy::downloadStarted(const std::string& url) {
    if (state_->converting == url) state_->converting.clear();
    state_->sent(url);
    return state_->askedAgain.erase(url) == 0;  // the engine's late one goes, once
}

bool CefResponsePolicy::loadInFlight() const {
    return state_->unsent() || !state_->converting.empty() || !state_->loading.empty();
}

void CefResponsePolicy::closing() {
    std::set<std::string> gone{state_->converting};
    for (const auto& [url, sent] : state_->navigations)
        if (!sent) gone.insert(url);
    gone.insert(state_->loading);
    for (const std::string& url : gone)
        if (!url.empty() && !state_->askedAgain.count(url))
            state_->lost(url, "its window closed before it became a page or a download");
    state_->navigations.clear();
    state_->converting.clear();
    state_->loading.clear();
}

bool CefIsHttpErrorStatus(unsigned status) { return status >= 400 && status <= 599; }

bool CefIsNoContentStatus(unsigned status) { return status == 204 || status == 205 || status == 304; }

void CefMarkSupersededLoad(WebKitDownload* download) {
    g_object_set_data(G_OBJECT(download), SupersededKey, GINT_TO_POINTER(1));
}

bool CefIsSupersededPage(WebKitDownload* download, WebKitWebView* view) {
    if (!g_object_get_data(G_OBJECT(download), SupersededKey)) return false;
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return true;
    if (CefIsNoContentStatus(webkit_uri_response_get_status_code(response))) return true;
    if (isAttachment(response)) return false;
    const gchar* type = webkit_uri_response_get_mime_type(response);
    return view && type && webkit_web_view_can_show_mime_type(view, type);
}
