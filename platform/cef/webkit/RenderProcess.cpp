// The render side of the layer: loaded into every web process as the engine's web-process
// extension. Pages are browsers, the default script world's contexts are script contexts, and
// process messages are the engine's user messages.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefTask.h"
#include "platform/cef/CefV8ValueImpl.h"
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
    WebKitScriptWorld* layerWorld = nullptr;  // the layer's own scripts; pages cannot reach them
};

RenderBackend& backend() {
    static RenderBackend instance;
    return instance;
}

constexpr const char* NativesProperty = "__vormNative";
// A script context knows its frame (weakly) and its page's id; a frame holds its current context,
// so that the engine hands out the same context object, with these, while the window lives.
constexpr const char* FrameKey = "vorm-cef-frame";
constexpr const char* PageKey = "vorm-cef-page";
constexpr const char* ContextKey = "vorm-cef-context";

void tagContext(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, frame);
    g_object_set_data_full(G_OBJECT(context), FrameKey, weak, [](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
    });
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
        gchar* text = jsc_value_to_string(value);
        CefRefPtr<CefV8Value> result = new CefV8ValueImpl(CefString(text ? text : ""));
        g_free(text);
        return result;
    }
    return CefV8ValueImpl::Other();
}

JSCValue* toJsc(JSCContext* context, CefRefPtr<CefV8Value> value) {
    if (value && value->IsBool()) return jsc_value_new_boolean(context, value->GetBoolValue());
    if (value && value->IsString())
        return jsc_value_new_string(context, vorm::text::validUtf8(value->GetStringValue().ToString()).c_str());
    return jsc_value_new_undefined(context);
}

class RenderFrame;

// The frames of a page that have had a window, held weakly.
class FrameList {
public:
    FrameList() = default;
    FrameList(const FrameList&) = delete;
    FrameList& operator=(const FrameList&) = delete;
    ~FrameList() {
        for (auto& ref : refs_) g_weak_ref_clear(ref.get());
    }
    void add(WebKitFrame* frame) {
        bool known = false;
        for (WebKitFrame* listed : live()) {
            known = known || listed == frame;
            g_object_unref(listed);
        }
        if (known) return;
        refs_.push_back(std::make_unique<GWeakRef>());
        g_weak_ref_init(refs_.back().get(), frame);
    }
    // Frames still there, each with a reference for the caller; forgets the others.
    std::vector<WebKitFrame*> live() {
        std::vector<WebKitFrame*> frames;
        for (auto it = refs_.begin(); it != refs_.end();) {
            if (auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(it->get()))) {
                frames.push_back(frame);
                ++it;
            } else {
                g_weak_ref_clear(it->get());
                it = refs_.erase(it);
            }
        }
        return frames;
    }

private:
    std::vector<std::unique_ptr<GWeakRef>> refs_;
};

class RenderBrowser : public CefBrowser {
public:
    explicit RenderBrowser(WebKitWebPage* page) : page_(page), id_(webkit_web_page_get_id(page)) {
        g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    }
    ~RenderBrowser() override {
        if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    }
    WebKitWebPage* page() const { return page_; }
    int GetIdentifier() override { return static_cast<int>(id_); }
    bool IsPopup() override { return false; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == GetIdentifier(); }
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override;

    CefRefPtr<CefV8Context> mainContext;  // the main frame's current script context
    FrameList frames;

private:
    WebKitWebPage* page_;
    const guint64 id_;
    IMPLEMENT_REFCOUNTING(RenderBrowser);
};

class RenderContext : public CefV8Context {
public:
    RenderContext(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
        : context_(JSC_CONTEXT(g_object_ref(context))), browser_(std::move(browser)), frame_(std::move(frame)) {}
    ~RenderContext() override { g_object_unref(context_); }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }
    bool IsSame(CefRefPtr<CefV8Context> that) override {
        auto* other = dynamic_cast<RenderContext*>(that.get());
        return other && other->context_ == context_;
    }
    bool Eval(const CefString& code, const CefString& scriptUrl, int startLine, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override {
        jsc_context_clear_exception(context_);
        // The engine ends the process on code that is not UTF-8.
        std::string checked = code;
        if (!vorm::text::isValidUtf8(checked)) {
            g_warning("Script from %s is not UTF-8; bad bytes replaced", scriptUrl.ToString().c_str());
            checked = vorm::text::validUtf8(checked);
        }
        JSCValue* value = jsc_context_evaluate_with_source_uri(context_, checked.c_str(), -1, scriptUrl.c_str(),
                                                               static_cast<guint>(startLine < 0 ? 0 : startLine));
        if (JSCException* thrown = jsc_context_get_exception(context_)) {
            const char* message = jsc_exception_get_message(thrown);
            exception = new RenderException(message ? message : "");
            jsc_context_clear_exception(context_);
            if (value) g_object_unref(value);
            return false;
        }
        retval = fromJsc(value);
        if (value) g_object_unref(value);
        return true;
    }

private:
    JSCContext* context_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    IMPLEMENT_REFCOUNTING(RenderContext);
};

class RenderFrame : public CefFrame {
public:
    RenderFrame(WebKitFrame* frame, CefRefPtr<RenderBrowser> browser)
        : frame_(WEBKIT_FRAME(g_object_ref(frame))), browser_(std::move(browser)) {}
    ~RenderFrame() override { g_object_unref(frame_); }
    bool IsValid() override { return browser_->page() != nullptr; }
    bool IsMain() override { return webkit_frame_is_main_frame(frame_); }
    CefString GetURL() override {
        const gchar* uri = webkit_frame_get_uri(frame_);
        return uri ? CefFromLocalFileSchemeUrl(uri) : "";
    }
    void LoadURL(const CefString& url) override {
        JSCContext* context = webkit_frame_get_js_context(frame_);
        if (!context) return;
        if (JSCValue* location = jsc_context_get_value(context, "location")) {
            JSCValue* href = jsc_value_new_string(context, url.c_str());
            jsc_value_object_set_property(location, "href", href);
            g_object_unref(href);
            g_object_unref(location);
        }
        g_object_unref(context);
    }
    CefRefPtr<CefV8Context> GetV8Context() override {
        JSCContext* context = webkit_frame_get_js_context(frame_);
        if (!context) return nullptr;
        CefRefPtr<CefV8Context> result = new RenderContext(context, browser_, this);
        g_object_unref(context);
        return result;
    }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        if (target != PID_BROWSER || !message || !browser_->page()) return;
        webkit_web_page_send_message_to_view(browser_->page(),
                                             webkit_user_message_new(message->GetName().c_str(), nullptr), nullptr,
                                             nullptr, nullptr);
    }

private:
    WebKitFrame* frame_;
    CefRefPtr<RenderBrowser> browser_;
    IMPLEMENT_REFCOUNTING(RenderFrame);
};

CefRefPtr<CefFrame> RenderBrowser::GetMainFrame() {
    if (!page_) return nullptr;
    WebKitFrame* frame = mainFrameOf(page_);
    return frame ? new RenderFrame(frame, this) : nullptr;
}

CefRefPtr<RenderBrowser> browserWithId(guint64 id) {
    auto it = backend().browsers.find(id);
    return it == backend().browsers.end() ? nullptr : it->second;
}

CefRefPtr<RenderBrowser> browserOf(WebKitWebPage* page) { return browserWithId(webkit_web_page_get_id(page)); }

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
    const bool handled = handler->Execute(binding->function, CefV8Value::CreateUndefined(), arguments, retval, exception);
    if (!exception.empty()) {
        jsc_context_throw(context, exception.c_str());
        return jsc_value_new_undefined(context);
    }
    return handled ? toJsc(context, retval) : jsc_value_new_undefined(context);
}

// Gives a new script context the natives and code of every registered extension.
void installExtensions(JSCContext* context) {
    if (backend().extensions.empty()) return;
    JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
    for (size_t i = 0; i < backend().extensions.size(); ++i) {
        const RegisteredExtension& extension = backend().extensions[i];
        JSCValue* functions = jsc_value_new_object(context, nullptr, nullptr);
        for (const auto& name : extension.natives) {
            JSCValue* function = jsc_value_new_function_variadic(
                context, name.c_str(), G_CALLBACK(callNative), new NativeBinding{i, name},
                [](gpointer data) { delete static_cast<NativeBinding*>(data); }, JSC_TYPE_VALUE);
            jsc_value_object_set_property(functions, name.c_str(), function);
            g_object_unref(function);
        }
        jsc_value_object_set_property(natives, extension.name.c_str(), functions);
        g_object_unref(functions);
    }
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, NativesProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, natives);
    g_object_unref(global);
    g_object_unref(natives);
    for (const auto& extension : backend().extensions) {
        JSCValue* result = jsc_context_evaluate_with_source_uri(context, extension.code.c_str(), -1,
                                                                extension.name.c_str(), 1);
        if (JSCException* thrown = jsc_context_get_exception(context)) {
            g_warning("extension %s: %s", extension.name.c_str(), jsc_exception_get_message(thrown));
            jsc_context_clear_exception(context);
        }
        if (result) g_object_unref(result);
    }
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    CefRefPtr<RenderBrowser> browser = browserOf(page);
    if (!browser) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    browser->frames.add(frame);
    CefRefPtr<RenderFrame> cefFrame(new RenderFrame(frame, browser));
    tagContext(context, page, frame);
    if (!backend().handler || backend().handler->ShouldInstallExtensions(browser, cefFrame)) installExtensions(context);
    CefRefPtr<CefV8Context> cefContext(new RenderContext(context, browser, cefFrame));
    g_object_unref(context);
    if (!webkit_frame_is_main_frame(frame) || !backend().handler) return;
    // A main frame's new context replaces its old one.
    if (CefRefPtr<CefV8Context> old = std::exchange(browser->mainContext, nullptr))
        backend().handler->OnContextReleased(browser, old->GetFrame(), old);
    browser->mainContext = cefContext;
    backend().handler->OnContextCreated(browser, cefFrame, cefContext);
}

// Points the frame elements that show the address "from" (or its local-file form) at "to", in
// every frame of the page; the layer's own script world does it, so page scripts cannot interfere.
int loadIntoSubFrames(RenderBrowser& browser, const std::string& from, const std::string& to) {
    static constexpr const char* Script = R"((function (from, fromLocal, to) {
        var count = 0;
        var elements = document.querySelectorAll("iframe, frame");
        for (var i = 0; i < elements.length; ++i) {
            var shown = "";
            try { shown = elements[i].contentWindow.location.href; } catch (e) {}
            if (elements[i].src === from || elements[i].src === fromLocal || shown === from) {
                elements[i].src = to;
                ++count;
            }
        }
        return count;
    }))";
    if (!backend().layerWorld) backend().layerWorld = webkit_script_world_new();
    const std::string fromLocal = CefToLocalFileSchemeUrl(from);
    int count = 0;
    for (WebKitFrame* frame : browser.frames.live()) {
        JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, backend().layerWorld);
        g_object_unref(frame);
        if (!context) continue;
        if (JSCValue* function = jsc_context_evaluate(context, Script, -1)) {
            JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, from.c_str(), G_TYPE_STRING,
                                                       fromLocal.c_str(), G_TYPE_STRING, to.c_str(), G_TYPE_NONE);
            if (result && jsc_value_is_number(result)) count += jsc_value_to_int32(result);
            if (result) g_object_unref(result);
            g_object_unref(function);
        }
        jsc_context_clear_exception(context);
        g_object_unref(context);
    }
    return count;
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
    if (name.rfind(CefLayerMessagePrefix, 0) == 0) return TRUE;
    CefRefPtr<RenderBrowser> browser = browserOf(page);
    if (!browser || !backend().handler) return FALSE;
    return backend().handler->OnProcessMessageReceived(browser, browser->GetMainFrame(), PID_BROWSER,
                                                       CefProcessMessage::Create(name))
               ? TRUE
               : FALSE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void onConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
    cef_log_severity_t severity = LOGSEVERITY_INFO;
    switch (webkit_console_message_get_level(message)) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: severity = LOGSEVERITY_VERBOSE; break;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: severity = LOGSEVERITY_WARNING; break;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: severity = LOGSEVERITY_ERROR; break;
    default: severity = LOGSEVERITY_INFO; break;
    }
    const gchar* text = webkit_console_message_get_text(message);
    const gchar* source = webkit_console_message_get_source_id(message);
    GVariant* params = g_variant_new("(issi)", static_cast<gint32>(severity), text ? text : "", source ? source : "",
                                     static_cast<gint32>(webkit_console_message_get_line(message)));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(CefConsoleMessageName, params), nullptr,
                                         nullptr, nullptr);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void onPageGone(gpointer data, GObject*) {
    const guint64 id = *static_cast<guint64*>(data);
    delete static_cast<guint64*>(data);
    auto it = backend().browsers.find(id);
    if (it == backend().browsers.end()) return;
    CefRefPtr<RenderBrowser> browser = it->second;
    backend().browsers.erase(it);
    if (CefRefPtr<CefV8Context> old = std::exchange(browser->mainContext, nullptr))
        if (backend().handler) backend().handler->OnContextReleased(browser, old->GetFrame(), old);
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    CefRefPtr<RenderBrowser> browser(new RenderBrowser(page));
    const guint64 id = webkit_web_page_get_id(page);
    backend().browsers[id] = browser;
    g_object_weak_ref(G_OBJECT(page), onPageGone, new guint64(id));
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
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
    auto* weak = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(context), FrameKey));
    CefRefPtr<RenderBrowser> browser = pageId ? browserWithId(*pageId) : nullptr;
    auto* frame = weak ? static_cast<WebKitFrame*>(g_weak_ref_get(weak)) : nullptr;
    CefRefPtr<CefFrame> cefFrame = browser && frame ? new RenderFrame(frame, browser) : nullptr;
    if (frame) g_object_unref(frame);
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
