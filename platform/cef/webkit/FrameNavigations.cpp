/*
 * Ties a page's request to the frame that sent it, through one shared slot. A trusted beforeunload
 * puts the frame in the slot; the next request that is no redirect empties it and stores its
 * address on the frame object. An idle callback empties the slot if no such request came. Both the
 * script listener and the signal must be installed for an address to be noted.
 */
#include "platform/cef/webkit/FrameNavigations.h"

#include "platform/cef/webkit/GObjectPtr.h"

namespace {

constexpr const char* PendingKey = "vorm-cef-pending-navigation";

// The first frame asked to leave since the last request; the turn of the loop ends it, so a
// navigation that sends no request (a refused port, an empty document) leaves nothing behind.
struct Leaving {
    GWeakPtr<WebKitFrame> frame;
    guint endOfTurn = 0;
};

Leaving& leaving() {
    static Leaving instance;
    return instance;
}

gboolean onEndOfTurn(gpointer) {
    leaving().frame = GWeakPtr<WebKitFrame>();
    leaving().endOfTurn = 0;
    return G_SOURCE_REMOVE;
}

void onLeaving(gpointer data) {
    Leaving& state = leaving();
    if (state.frame.lock()) return;  // a sub-frame of the frame that leaves
    state.frame = *static_cast<GWeakPtr<WebKitFrame>*>(data);
    // At most one idle source is queued; a frame that enters the slot later in the same turn is
    // cleared by it too.
    if (!state.endOfTurn) state.endOfTurn = g_idle_add(onEndOfTurn, nullptr);
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
    Leaving& state = leaving();
    const auto frame = state.frame.lock();
    // A redirected request brings the response that caused it; skipping it keeps the address first
    // asked for.
    if (!frame || redirected) return FALSE;
    // Emptied at once, so the page's later requests, for images say, are not taken for
    // navigations.
    state.frame = GWeakPtr<WebKitFrame>();
    const gchar* uri = webkit_uri_request_get_uri(request);
    g_object_set_data_full(G_OBJECT(frame.get()), PendingKey, g_strdup(uri ? uri : ""), g_free);
    return FALSE;
}

}  // namespace

void CefWatchFrameLeaving(WebKitFrame* frame, WebKitScriptWorld* world) {
    CefForgetPendingNavigation(frame);
    static constexpr const char* Script = R"((function (report) {
        addEventListener("beforeunload", function (event) { if (event.isTrusted) report(); }, true);
    }))";
    const auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    const auto install = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), Script, -1));
    // The function owns this weak reference and deletes it when it goes, so the listener does not
    // keep the frame alive.
    const auto report = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(onLeaving), new GWeakPtr<WebKitFrame>(frame),
        [](gpointer data) { delete static_cast<GWeakPtr<WebKitFrame>*>(data); }, G_TYPE_NONE, 0));
    if (install && jsc_value_is_function(install.get()))
        GObjectPtr<JSCValue>::adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, report.get(), G_TYPE_NONE));
    // An exception from the script would otherwise stay on the context for later code to find.
    jsc_context_clear_exception(context.get());
}

void CefWatchFrameNavigations(WebKitWebPage* page) {
    g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

std::string CefPendingNavigation(WebKitFrame* frame) {
    const auto* uri = static_cast<const gchar*>(g_object_get_data(G_OBJECT(frame), PendingKey));
    return uri ? uri : "";
}

void CefForgetPendingNavigation(WebKitFrame* frame) { g_object_set_data(G_OBJECT(frame), PendingKey, nullptr); }
