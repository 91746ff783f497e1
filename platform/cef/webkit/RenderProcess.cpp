// The render side of the layer: loaded into every web process as the engine's web-process
// extension. Pages are browsers, the default script world's contexts are script contexts (one
// per document of every frame, sub-frames included), and process messages are the engine's user
// messages.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefTask.h"
#include "platform/cef/CefV8ValueImpl.h"
#include "platform/cef/webkit/FrameNavigations.h"
#include "platform/cef/webkit/GObjectPtr.h"
#include "platform/cef/webkit/InitData.h"
#include "platform/cef/webkit/LocalFileScheme.h"
#include "platform/text/ScriptString.h"
#include "platform/text/Utf8.h"

namespace {

class RenderBrowser;

struct RegisteredExtension {
    std::string name;
    std::string code;  // with the native declarations bound
    std::vector<std::string> natives;
    CefRefPtr<CefV8Handler> handler;
};

struct RenderBackend {
    WebKitWebExtension* extension = nullptr;
    CefRenderInitData init;
    std::vector<std::string> argvStorage;
    std::vector<char*> argv;
    CefRefPtr<CefApp> app;
    CefRefPtr<CefRenderProcessHandler> handler;
    std::map<guint64, CefRefPtr<RenderBrowser>> browsers;
    std::vector<RegisteredExtension> extensions;
    // The layer's own scripts, which pages cannot reach; made once, kept for the process's life.
    WebKitScriptWorld* layerWorld = nullptr;
};

RenderBackend& backend() {
    static RenderBackend instance;
    return instance;
}

WebKitScriptWorld* layerWorld() {
    if (!backend().layerWorld) backend().layerWorld = webkit_script_world_new();
    return backend().layerWorld;
}

constexpr const char* NativesProperty = "__vormNative";
// A script context knows its frame (weakly) and its page's id; a frame holds its current context,
// so that the engine hands out the same context object, with these, while the window lives.
constexpr const char* FrameKey = "vorm-cef-frame";
constexpr const char* PageKey = "vorm-cef-page";
constexpr const char* ContextKey = "vorm-cef-context";

void tagContext(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
    g_object_set_data_full(G_OBJECT(context), FrameKey, new GWeakPtr<WebKitFrame>(frame),
                           [](gpointer data) { delete static_cast<GWeakPtr<WebKitFrame>*>(data); });
    g_object_set_data_full(G_OBJECT(context), PageKey, new guint64(webkit_web_page_get_id(page)),
                           [](gpointer data) { delete static_cast<guint64*>(data); });
    g_object_set_data_full(G_OBJECT(frame), ContextKey, g_object_ref(context), g_object_unref);
}

WebKitFrame* mainFrameOf(WebKitWebPage* page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

class RenderException : public CefV8Exception {
public:
    explicit RenderException(std::string message) : message_(std::move(message)) {}
    CefString GetMessage() override { return message_; }

private:
    std::string message_;
    IMPLEMENT_REFCOUNTING(RenderException);
};

CefRefPtr<CefV8Value> fromJsc(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return new CefV8ValueImpl();
    if (jsc_value_is_boolean(value)) return new CefV8ValueImpl(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_string(value)) {
        const GCharPtr text(jsc_value_to_string(value));
        return new CefV8ValueImpl(CefString(text ? text.get() : ""));
    }
    return CefV8ValueImpl::Other();
}

// A new value, owned by the caller.
JSCValue* toJsc(JSCContext* context, CefRefPtr<CefV8Value> value) {
    if (value && value->IsBool()) return jsc_value_new_boolean(context, value->GetBoolValue());
    if (value && value->IsString())
        return jsc_value_new_string(context, vorm::text::validUtf8(value->GetStringValue().ToString()).c_str());
    return jsc_value_new_undefined(context);
}

// The frames of a page that have had a window, held weakly.
class FrameList {
public:
    void add(WebKitFrame* frame) {
        for (const auto& listed : live())
            if (listed.get() == frame) return;
        refs_.emplace_back(frame);
    }
    // Frames still there; forgets the others.
    std::vector<GObjectPtr<WebKitFrame>> live() {
        std::vector<GObjectPtr<WebKitFrame>> frames;
        for (auto it = refs_.begin(); it != refs_.end();) {
            if (auto frame = it->lock()) {
                frames.push_back(std::move(frame));
                ++it;
            } else {
                it = refs_.erase(it);
            }
        }
        return frames;
    }

private:
    std::vector<GWeakPtr<WebKitFrame>> refs_;
};

class RenderBrowser : public CefBrowser {
public:
    explicit RenderBrowser(WebKitWebPage* page) : page_(page), id_(webkit_web_page_get_id(page)) {}
    GObjectPtr<WebKitWebPage> page() const { return page_.lock(); }
    guint64 id() const { return id_; }
    int GetIdentifier() override { return static_cast<int>(id_); }
    bool IsPopup() override { return false; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == GetIdentifier(); }
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override;

    // The current script context of each frame that has one, by frame id.
    std::map<guint64, CefRefPtr<CefV8Context>> contexts;
    std::set<guint64> watchedFrames;  // frames whose end is watched
    FrameList frames;

private:
    GWeakPtr<WebKitWebPage> page_;
    const guint64 id_;
    IMPLEMENT_REFCOUNTING(RenderBrowser);
};

class RenderContext : public CefV8Context {
public:
    RenderContext(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
        : context_(GObjectPtr<JSCContext>::retain(context)), browser_(std::move(browser)), frame_(std::move(frame)) {}
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }
    bool IsSame(CefRefPtr<CefV8Context> that) override {
        auto* other = dynamic_cast<RenderContext*>(that.get());
        return other && other->context_.get() == context_.get();
    }
    bool Eval(const CefString& code, const CefString& scriptUrl, int startLine, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override {
        JSCContext* context = context_.get();
        jsc_context_clear_exception(context);
        // The engine ends the process on code that is not UTF-8.
        std::string checked = code;
        if (!vorm::text::isValidUtf8(checked)) {
            g_warning("Script from %s is not UTF-8; bad bytes replaced", scriptUrl.ToString().c_str());
            checked = vorm::text::validUtf8(checked);
        }
        const auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
            context, checked.c_str(), -1, scriptUrl.c_str(), static_cast<guint>(startLine < 0 ? 0 : startLine)));
        if (JSCException* thrown = jsc_context_get_exception(context)) {
            const char* message = jsc_exception_get_message(thrown);
            exception = new RenderException(message ? message : "");
            jsc_context_clear_exception(context);
            return false;
        }
        retval = fromJsc(value.get());
        return true;
    }

private:
    GObjectPtr<JSCContext> context_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    IMPLEMENT_REFCOUNTING(RenderContext);
};

// A frame, held weakly. A frame made for a script context answers GetURL with the address of
// that context's document, also after the frame has moved on or is gone.
class RenderFrame : public CefFrame {
public:
    RenderFrame(WebKitFrame* frame, CefRefPtr<RenderBrowser> browser, std::optional<std::string> documentUrl = {})
        : frame_(frame),
          main_(webkit_frame_is_main_frame(frame)),
          browser_(std::move(browser)),
          documentUrl_(std::move(documentUrl)) {}
    bool IsValid() override { return browser_->page() && frame_.lock(); }
    bool IsMain() override { return main_; }
    CefString GetURL() override {
        if (documentUrl_) return *documentUrl_;
        const auto frame = frame_.lock();
        return frame ? CurrentUrl(frame.get()) : "";
    }
    void LoadURL(const CefString& url) override {
        const auto frame = frame_.lock();
        const auto context = GObjectPtr<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame.get()) : nullptr);
        if (!context) return;
        if (const auto location = GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context.get(), "location"))) {
            const auto href = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), url.c_str()));
            jsc_value_object_set_property(location.get(), "href", href.get());
        }
    }
    CefRefPtr<CefV8Context> GetV8Context() override {
        const auto frame = frame_.lock();
        const auto context = GObjectPtr<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame.get()) : nullptr);
        if (!context) return nullptr;
        return new RenderContext(context.get(), browser_, this);
    }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        const auto page = browser_->page();
        if (target != PID_BROWSER || !message || !page) return;
        webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(message->GetName().c_str(), nullptr),
                                             nullptr, nullptr, nullptr);
    }

    static std::string CurrentUrl(WebKitFrame* frame) {
        const gchar* uri = webkit_frame_get_uri(frame);
        return uri ? std::string(CefFromLocalFileSchemeUrl(uri)) : std::string();
    }

private:
    GWeakPtr<WebKitFrame> frame_;
    const bool main_;
    CefRefPtr<RenderBrowser> browser_;
    const std::optional<std::string> documentUrl_;
    IMPLEMENT_REFCOUNTING(RenderFrame);
};

CefRefPtr<CefFrame> RenderBrowser::GetMainFrame() {
    const auto page = this->page();
    WebKitFrame* frame = page ? mainFrameOf(page.get()) : nullptr;
    return frame ? new RenderFrame(frame, this) : nullptr;
}

CefRefPtr<RenderBrowser> browserWithId(guint64 id) {
    auto it = backend().browsers.find(id);
    return it == backend().browsers.end() ? nullptr : it->second;
}

CefRefPtr<RenderBrowser> browserOf(WebKitWebPage* page) { return browserWithId(webkit_web_page_get_id(page)); }

// Tells the handler that the frame's script context has gone, if it had one.
void releaseContext(RenderBrowser& browser, guint64 frameId) {
    auto it = browser.contexts.find(frameId);
    if (it == browser.contexts.end()) return;
    CefRefPtr<CefV8Context> context = it->second;
    browser.contexts.erase(it);
    if (backend().handler) backend().handler->OnContextReleased(&browser, context->GetFrame(), context);
}

// Every context but the main frame's: a new main document has replaced their frames.
void releaseSubFrameContexts(RenderBrowser& browser, guint64 mainFrameId) {
    std::vector<guint64> ids;
    for (const auto& [id, context] : browser.contexts)
        if (id != mainFrameId) ids.push_back(id);
    for (guint64 id : ids) releaseContext(browser, id);
}

struct WatchedFrame {
    guint64 page;
    guint64 frame;
};

// A frame has left its page (its element removed, or its page moved on): its context goes, on the
// render thread's loop, outside the engine's own clean-up.
void onFrameGone(gpointer data, GObject*) {
    const std::unique_ptr<WatchedFrame> watched(static_cast<WatchedFrame*>(data));
    CefPostTask(TID_RENDERER, [page = watched->page, frame = watched->frame] {
        CefRefPtr<RenderBrowser> browser = browserWithId(page);
        if (!browser) return;
        browser->watchedFrames.erase(frame);
        releaseContext(*browser, frame);
    });
}

struct NativeBinding {
    size_t extension;
    std::string function;
};

JSCValue* callNative(GPtrArray* args, gpointer data) {
    auto* binding = static_cast<NativeBinding*>(data);
    JSCContext* context = jsc_context_get_current();
    CefV8ValueList arguments;
    for (guint i = 0; args && i < args->len; ++i) arguments.push_back(fromJsc(JSC_VALUE(g_ptr_array_index(args, i))));
    CefRefPtr<CefV8Handler> handler = backend().extensions[binding->extension].handler;
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    const bool handled =
        handler->Execute(binding->function, CefV8Value::CreateUndefined(), arguments, retval, exception);
    if (!exception.empty()) {
        jsc_context_throw(context, exception.c_str());
        return jsc_value_new_undefined(context);
    }
    return handled ? toJsc(context, retval) : jsc_value_new_undefined(context);
}

// Gives a new script context the natives and code of every registered extension.
void installExtensions(JSCContext* context) {
    if (backend().extensions.empty()) return;
    const auto natives = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(context, nullptr, nullptr));
    for (size_t i = 0; i < backend().extensions.size(); ++i) {
        const RegisteredExtension& extension = backend().extensions[i];
        const auto functions = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(context, nullptr, nullptr));
        for (const auto& name : extension.natives) {
            const auto function = GObjectPtr<JSCValue>::adopt(jsc_value_new_function_variadic(
                context, name.c_str(), G_CALLBACK(callNative), new NativeBinding{i, name},
                [](gpointer data) { delete static_cast<NativeBinding*>(data); }, JSC_TYPE_VALUE));
            jsc_value_object_set_property(functions.get(), name.c_str(), function.get());
        }
        jsc_value_object_set_property(natives.get(), extension.name.c_str(), functions.get());
    }
    const auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(context));
    jsc_value_object_define_property_data(global.get(), NativesProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          natives.get());
    for (const auto& extension : backend().extensions) {
        const auto result = GObjectPtr<JSCValue>::adopt(
            jsc_context_evaluate_with_source_uri(context, extension.code.c_str(), -1, extension.name.c_str(), 1));
        if (JSCException* thrown = jsc_context_get_exception(context)) {
            g_warning("extension %s: %s", extension.name.c_str(), jsc_exception_get_message(thrown));
            jsc_context_clear_exception(context);
        }
    }
}

// A frame has a new document: the handler learns that the frame's old script context has gone
// (for a main frame also those of all its former sub-frames) and that the new one exists.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    CefRefPtr<RenderBrowser> browser = browserOf(page);
    if (!browser) return;
    const auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    browser->frames.add(frame);
    CefWatchFrameLeaving(frame, layerWorld());
    const std::string url = RenderFrame::CurrentUrl(frame);
    CefRefPtr<RenderFrame> cefFrame(new RenderFrame(frame, browser, url));
    tagContext(context.get(), page, frame);
    if (!backend().handler || backend().handler->ShouldInstallExtensions(browser, cefFrame))
        installExtensions(context.get());
    if (!backend().handler) return;
    CefRefPtr<CefV8Context> cefContext(new RenderContext(context.get(), browser, cefFrame));
    const guint64 frameId = webkit_frame_get_id(frame);
    if (webkit_frame_is_main_frame(frame)) releaseSubFrameContexts(*browser, frameId);
    releaseContext(*browser, frameId);
    if (browser->watchedFrames.insert(frameId).second)
        g_object_weak_ref(G_OBJECT(frame), onFrameGone, new WatchedFrame{browser->id(), frameId});
    browser->contexts[frameId] = cefContext;
    backend().handler->OnContextCreated(browser, cefFrame, cefContext);
}

// Calls the function that script evaluates to with the texts, in the layer's own script world of
// the frame, so page scripts cannot interfere; its result if it is a number, else 0.
int callInLayerWorld(WebKitFrame* frame, const char* script, const std::vector<std::string>& texts) {
    const auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, layerWorld()));
    if (!context) return 0;
    int count = 0;
    if (const auto function = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script, -1))) {
        GPtrArray* arguments = g_ptr_array_new_with_free_func(g_object_unref);
        for (const auto& text : texts) g_ptr_array_add(arguments, jsc_value_new_string(context.get(), text.c_str()));
        const auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_callv(
            function.get(), arguments->len, reinterpret_cast<JSCValue**>(arguments->pdata)));
        g_ptr_array_unref(arguments);
        if (result && jsc_value_is_number(result.get())) count = jsc_value_to_int32(result.get());
    }
    jsc_context_clear_exception(context.get());
    return count;
}

// Run in a sub-frame: it loads the address "to" in its place, through its frame element where
// the frame may reach it, else itself.
constexpr const char* LoadInPlaceScript = R"((function (to) {
    var element = null;
    try { element = window.frameElement; } catch (e) {}
    if (element) element.src = to; else location.href = to;
    return 1;
}))";

// A sub-frame whose own navigation asked for the address "from" (or its local-file form) loads
// "to" in its place.
bool loadIntoNavigatingFrame(RenderBrowser& browser, const std::string& from, const std::string& fromLocal,
                             const std::string& to) {
    for (const auto& frame : browser.frames.live()) {
        if (webkit_frame_is_main_frame(frame.get())) continue;
        const std::string pending = CefPendingNavigation(frame.get());
        if (pending.empty() || (pending != from && pending != fromLocal)) continue;
        CefForgetPendingNavigation(frame.get());
        callInLayerWorld(frame.get(), LoadInPlaceScript, {to});
        return true;
    }
    return false;
}

// The sub-frames whose document came from the address "from" (an error status's page, also of
// an origin their page may not look into) load "to" in their place.
int loadIntoFramesShowing(RenderBrowser& browser, const std::string& from, const std::string& fromLocal,
                          const std::string& to) {
    int count = 0;
    for (const auto& frame : browser.frames.live()) {
        const gchar* uri = webkit_frame_get_uri(frame.get());
        if (webkit_frame_is_main_frame(frame.get()) || !uri || (uri != from && uri != fromLocal)) continue;
        count += callInLayerWorld(frame.get(), LoadInPlaceScript, {to});
    }
    return count;
}

// Points the frame elements that show the address "from" (or its local-file form) at "to", in
// every frame of the page; with "to" empty it only counts them.
int loadIntoFrameElements(RenderBrowser& browser, const std::string& from, const std::string& fromLocal,
                          const std::string& to) {
    static constexpr const char* Script = R"((function (from, fromLocal, to) {
        var count = 0;
        var elements = document.querySelectorAll("iframe, frame");
        for (var i = 0; i < elements.length; ++i) {
            var shown = "";
            try { shown = elements[i].contentWindow.location.href; } catch (e) {}
            if (elements[i].src === from || elements[i].src === fromLocal || shown === from) {
                if (to) elements[i].src = to;
                ++count;
            }
        }
        return count;
    }))";
    int count = 0;
    for (const auto& frame : browser.frames.live()) count += callInLayerWorld(frame.get(), Script, {from, fromLocal, to});
    return count;
}

// The sub-frame that failed on "from" loads "to": the one whose navigation asked for it, when
// known, else every frame element that shows it, else every sub-frame whose document came from it.
int loadIntoSubFrames(RenderBrowser& browser, const std::string& from, const std::string& to) {
    const std::string fromLocal = CefToLocalFileSchemeUrl(from);
    if (loadIntoNavigatingFrame(browser, from, fromLocal, to)) return 1;
    if (const int count = loadIntoFrameElements(browser, from, fromLocal, to)) return count;
    return loadIntoFramesShowing(browser, from, fromLocal, to);
}

void onLoadFrameMessage(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    CefRefPtr<RenderBrowser> browser = browserOf(page);
    if (!browser || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return;
    const gchar* from = nullptr;
    const gchar* to = nullptr;
    g_variant_get(params, "(&s&s)", &from, &to);
    if (loadIntoSubFrames(*browser, from, to) == 0) g_warning("No frame shows %s", from);
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const std::string name = webkit_user_message_get_name(message);
    if (name == CefLoadFrameMessageName) onLoadFrameMessage(page, message);
    if (name == CefPingMessageName)
        webkit_user_message_send_reply(message, webkit_user_message_new(name.c_str(), nullptr));
    if (name.rfind(CefLayerMessagePrefix, 0) == 0) return TRUE;
    CefRefPtr<RenderBrowser> browser = browserOf(page);
    if (!browser || !backend().handler) return FALSE;
    return backend().handler->OnProcessMessageReceived(browser, browser->GetMainFrame(), PID_BROWSER,
                                                       CefProcessMessage::Create(name))
               ? TRUE
               : FALSE;
}

// The engine refuses some addresses (restricted ports) before any load starts and says so only on
// the console, naming the address. Frame elements that show one are reported to the browser once
// as a sub-frame that failed (the error page then goes to each of them, as for any address they
// show); the look runs on the loop, outside the engine's work that refused, once per address even
// when others (an image) asked for it too.
void reportRefusedFrame(WebKitWebPage* page, const std::string& text) {
    static constexpr std::string_view Refused = "Not allowed to use restricted network port ";
    static std::set<std::pair<guint64, std::string>> awaitingLook;
    if (text.rfind(Refused, 0) != 0) return;
    const size_t separator = text.find(": ", Refused.size());
    if (separator == std::string::npos) return;
    const guint64 id = webkit_web_page_get_id(page);
    const std::string url = text.substr(separator + 2);
    if (!awaitingLook.emplace(id, url).second) return;
    CefPostTask(TID_RENDERER, [id, url, reason = text.substr(0, separator)] {
        awaitingLook.erase({id, url});
        CefRefPtr<RenderBrowser> browser = browserWithId(id);
        const auto page = browser ? browser->page() : GObjectPtr<WebKitWebPage>();
        if (!page || loadIntoFrameElements(*browser, url, CefToLocalFileSchemeUrl(url), "") == 0) return;
        webkit_web_page_send_message_to_view(
            page.get(),
            webkit_user_message_new(CefFrameRefusedMessageName, g_variant_new("(ss)", url.c_str(), reason.c_str())),
            nullptr, nullptr, nullptr);
    });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void onConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
    cef_log_severity_t severity = LOGSEVERITY_INFO;
    switch (webkit_console_message_get_level(message)) {
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG:
            severity = LOGSEVERITY_VERBOSE;
            break;
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
            severity = LOGSEVERITY_WARNING;
            break;
        case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
            severity = LOGSEVERITY_ERROR;
            break;
        default:
            severity = LOGSEVERITY_INFO;
            break;
    }
    const gchar* text = webkit_console_message_get_text(message);
    const gchar* source = webkit_console_message_get_source_id(message);
    if (text && webkit_console_message_get_source(message) == WEBKIT_CONSOLE_MESSAGE_SOURCE_SECURITY)
        reportRefusedFrame(page, text);
    GVariant* params = g_variant_new("(issi)", static_cast<gint32>(severity), text ? text : "", source ? source : "",
                                     static_cast<gint32>(webkit_console_message_get_line(message)));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(CefConsoleMessageName, params), nullptr, nullptr,
                                         nullptr);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void onPageGone(gpointer data, GObject*) {
    const std::unique_ptr<guint64> id(static_cast<guint64*>(data));
    auto it = backend().browsers.find(*id);
    if (it == backend().browsers.end()) return;
    CefRefPtr<RenderBrowser> browser = it->second;
    backend().browsers.erase(it);
    // Every context goes, the main frame's last.
    std::vector<guint64> frames;
    for (const auto& [frameId, context] : browser->contexts) {
        CefRefPtr<CefFrame> frame = context->GetFrame();
        if (frame && frame->IsMain())
            frames.push_back(frameId);
        else
            frames.insert(frames.begin(), frameId);
    }
    for (guint64 frameId : frames) releaseContext(*browser, frameId);
    if (backend().handler) backend().handler->OnBrowserDestroyed(browser);
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    CefRefPtr<RenderBrowser> browser(new RenderBrowser(page));
    const guint64 id = webkit_web_page_get_id(page);
    backend().browsers[id] = browser;
    g_object_weak_ref(G_OBJECT(page), onPageGone, new guint64(id));
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
    CefWatchFrameNavigations(page);
    g_signal_connect(page, "console-message-sent", G_CALLBACK(onConsoleMessage), nullptr);
    if (!backend().handler) return;
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    for (const auto& [key, value] : backend().init.extraInfo) extra->SetString(key, value);
    backend().handler->OnBrowserCreated(browser, extra);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    RenderBackend& state = backend();
    state.extension = extension;
    state.init = CefRenderInitData::fromVariant(const_cast<GVariant*>(data));
    CefSetMainThread(TID_RENDERER);
    state.argvStorage = state.init.argv;
    if (state.argvStorage.empty()) state.argvStorage = {"VormNativeClient", "--type=renderer"};
    for (auto& arg : state.argvStorage) state.argv.push_back(arg.data());
    state.argv.push_back(nullptr);
    CefRenderProcessMain(CefMainArgs(static_cast<int>(state.argvStorage.size()), state.argv.data()));
}

std::string CefGetProgramDirectory() { return backend().init.programDirectory; }

std::string CefCheckRenderLibrary() { return {}; }  // this is the render library

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp> application, void*) {
    RenderBackend& state = backend();
    if (!state.extension || state.app) return 0;
    state.app = application;
    state.handler = application ? application->GetRenderProcessHandler() : nullptr;
    g_signal_connect(state.extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
    return 0;
}

bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler) {
    if (extensionName.empty() || !handler) return false;
    for (const auto& existing : backend().extensions)
        if (existing.name == extensionName) return false;
    RegisteredExtension extension;
    extension.name = extensionName;
    extension.handler = handler;
    static const std::regex native(R"(native\s+function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\(\s*\)\s*;)");
    // The extension's name goes in as a string literal, so any text is safe there.
    const std::string quoted = vorm::text::scriptString(extensionName.ToString());
    std::string code;
    auto begin = javascriptCode.cbegin();
    std::smatch match;
    while (std::regex_search(begin, javascriptCode.cend(), match, native)) {
        const std::string name = match[1];
        extension.natives.push_back(name);
        code.append(begin, match[0].first);
        code += "var " + name + " = " + NativesProperty + "[" + quoted + "]." + name + ";";
        begin = match[0].second;
    }
    code.append(begin, javascriptCode.cend());
    extension.code = code;
    backend().extensions.push_back(std::move(extension));
    return true;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    JSCContext* context = jsc_context_get_current();
    if (!context) return nullptr;
    auto* pageId = static_cast<guint64*>(g_object_get_data(G_OBJECT(context), PageKey));
    auto* weak = static_cast<GWeakPtr<WebKitFrame>*>(g_object_get_data(G_OBJECT(context), FrameKey));
    CefRefPtr<RenderBrowser> browser = pageId ? browserWithId(*pageId) : nullptr;
    const auto frame = weak ? weak->lock() : GObjectPtr<WebKitFrame>();
    CefRefPtr<CefFrame> cefFrame = browser && frame ? new RenderFrame(frame.get(), browser) : nullptr;
    return new RenderContext(context, browser, cefFrame);
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&,
                                                        const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                                                        CefRefPtr<CefRequestContext>) {
    return nullptr;
}

bool CefInitialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>, void*) { return false; }
void CefRunMessageLoop() {}
void CefQuitMessageLoop() {}
void CefShutdown() {}
void CefEnableHighDPISupport() {}
