/*
 * Gives the page a global script object whose two native functions arrive in Execute, and carries
 * answers back by evaluating script in the main frame. Execute hands the text to Initialise or
 * Request; Response, ResponseTo, ExitTo and ExecuteJavaScript end in RunInPage, which moves to the
 * render thread and drops calls numbered for a page no longer connected. Connect and Disconnect
 * set the browser and page number that this depends on. An object must be owned by a shared_ptr,
 * because posted tasks keep it alive through shared_from_this.
 */
#include "NativeClient/renderer/JSExtension.h"

#include <algorithm>
#include <cctype>

#include "outside/Skarn/CLog.h"
#include "platform/cef/CefTask.h"
#include "platform/text/ScriptString.h"
#include "platform/text/Utf8.h"

JSExtension::JSExtension(std::string name, std::string description, std::string protocol)
    : name_(std::move(name)), description_(std::move(description)), protocol_(std::move(protocol)) {
    VORM_LOG_OBJ(Vorm::logTRACE, "JSExtension::JSExtension") << name_;
}

JSExtension::~JSExtension() {
    // Named with its class because the derived part is already destroyed here: an override of
    // Disconnect could not be reached from this destructor.
    JSExtension::Disconnect();
    VORM_LOG(Vorm::logTRACE, "JSExtension::~JSExtension") << name_;
}

// For "VormHost" and "V1" the code starts with: var VormHost;if (!VormHost)VormHost = {protocol:
// 'V1'}; so a value already there is kept and only gains the two functions. Each native function
// is declared inside its own wrapper, which keeps its name out of the page's global scope.
std::string JSExtension::Code() const {
    const std::string& n = name_;
    return "var " + n + ";" + "if (!" + n + ")" + n + " = {protocol: '" + protocol_ + "'};" + "(function() {" + n +
           ".Request = function(a) {  native function Request();  return Request(a);};})();" + "(function() {" + n +
           ".Initialise = function(a) {  native function Initialise();  return Initialise(a);};})();";
}

namespace {

bool isIdentifier(const std::string& name) {
    // The name is used both as a variable and in front of ".Request", so "Vorm2" passes, while
    // "2Vorm", "a.b" and an empty name do not.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

// A text that may stand between the single quotes of the page object's code.
bool isQuotable(const std::string& text) {
    // A quote would end the literal, a backslash would change what follows it and a line break
    // would cut it. The two byte sequences are U+2028 and U+2029, which older script engines also
    // take as line ends inside a literal.
    return text.find_first_of("'\\\r\n") == std::string::npos && text.find("\xE2\x80\xA8") == std::string::npos &&
           text.find("\xE2\x80\xA9") == std::string::npos;
}

}  // namespace

void JSExtension::Register(CefRefPtr<CefV8Handler> handler) {
    VORM_LOG_OBJ(Vorm::logTRACE, "JSExtension::Register") << name_;
    // The name and protocol go into script code: texts that would change the code are refused.
    if (!isIdentifier(name_) || !isQuotable(protocol_) || !CefRegisterExtension("v8/" + name_, Code(), handler))
        VORM_LOG_OBJ(Vorm::logERROR, "JSExtension::Register") << "Error registering extension " << name_;
}

void JSExtension::Connect(CefRefPtr<CefBrowser> browser) {
    VORM_LOG_OBJ(Vorm::logTRACE, "JSExtension::Connect") << name_;
    static uint64_t pages = NoPage;  // render thread only
    browser_ = browser;
    // The counter is shared by all objects and raised before use, so numbers run 1, 2, 3 and never
    // equal NoPage. Connecting again, even to the same browser, gives a new number, so answers
    // made for the earlier connection no longer match.
    page_ = ++pages;
}

bool JSExtension::Serves(CefRefPtr<CefBrowser> browser) const { return browser_ && browser_->IsSame(browser); }

void JSExtension::Disconnect() {
    VORM_LOG(Vorm::logTRACE, "JSExtension::Disconnect") << name_;
    browser_ = nullptr;
    page_ = NoPage;
}

bool JSExtension::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                          CefRefPtr<CefV8Value>& retval, CefString&) {
    // The single argument used is the request text, which must be a script string; anything else
    // is reported as not handled, and no value is set.
    if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) {
        VORM_LOG_OBJ(Vorm::logERROR, "JSExtension::Execute") << name_ << ": Invalid request format";
        return false;
    }
    try {
        std::string text = arguments[0]->GetStringValue();
        bool taken = true;
        // Code declares just two functions, so any name but "Initialise" is a request. Request is
        // given the text to keep; Initialise only borrows it and must copy what it needs after the
        // call. Initialise has no result, so taken stays true for it.
        if (name == "Initialise")
            Initialise(text);
        else
            taken = Request(std::move(text));
        retval = CefV8Value::CreateBool(taken);
        return true;
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logINFO, "JSExtension::Execute") << e.what();
        retval = CefV8Value::CreateBool(false);
        return false;
    }
}

void JSExtension::ExecuteJavaScript(const std::string& script) { RunInPage(script, AnyPage, Call::Answer); }

void JSExtension::RunInPage(const std::string& script, uint64_t page, Call call) {
    // browser_ and page_ belong to the render thread, so from any other thread nothing is checked
    // yet: the task calls this method again, and the page is compared only when it runs, as it may
    // have changed while the task waited.
    if (!CefCurrentlyOn(TID_RENDERER)) {
        // The task alone holds the extra reference: once it is posted, this thread keeps none.
        CefPostTask(TID_RENDERER,
                    [self = shared_from_this(), script, page, call] { self->RunInPage(script, page, call); });
        return;
    }
    // A call numbered 4 is dropped when page_ is 5 by now, or NoPage after a Disconnect; AnyPage
    // goes to whichever page is connected. The kind of call changes the log line only.
    const auto gone = [&] {
        if (page == AnyPage || page == page_) return false;
        VORM_LOG_OBJ(Vorm::logINFO, "JSExtension::ExecuteJavaScript")
            << name_
            << (call == Call::Exit ? ": the exit of a program of a page that has gone is dropped"
                                   : ": an answer for a page that has gone is dropped");
        return true;
    };
    if (gone()) return;
    // A call for AnyPage passes the check above even while nothing is connected, and ends here.
    if (!browser_) {
        VORM_LOG_OBJ(Vorm::logERROR, "JSExtension::ExecuteJavaScript") << name_ << ": No browser context";
        return;
    }
    CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
    CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
    // Making the frame's context may have begun its next page.
    if (gone()) return;
    if (!context) {
        VORM_LOG_OBJ(Vorm::logERROR, "JSExtension::ExecuteJavaScript") << name_ << ": No browser context";
        return;
    }
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // The script's own result is not used. A page that defines no Response or OnExtensionExit
    // function makes the evaluation fail, which leaves a log line and does not reach the caller.
    if (!context->Eval(script, frame->GetURL(), 0, result, exception))
        VORM_LOG_OBJ(Vorm::logWARNING, "JSExtension::ExecuteJavaScript")
            << (exception ? std::string(exception->GetMessage()) : std::string()) << ": " << script;
}

// The text reaches the page as the JSON value it holds, never as script: a text that is not JSON
// fails in JSON.parse and is logged like any failed evaluation. Bytes that are not UTF-8 reach
// the page as U+FFFD.
void JSExtension::Response(const std::string& text) { ResponseTo(AnyPage, text); }

void JSExtension::ResponseTo(uint64_t page, const std::string& text) {
    VORM_LOG_OBJ(Vorm::logTRACE, "JSExtension::Response") << name_;
    // An empty text is not JSON and would fail in JSON.parse, so the page's Response is called
    // without an argument instead.
    if (text.empty()) {
        RunInPage(name_ + ".Response();", page, Call::Answer);
        return;
    }
    if (!vorm::text::isValidUtf8(text))
        VORM_LOG_OBJ(Vorm::logWARNING, "JSExtension::Response") << name_ << ": answer is not UTF-8; bad bytes replaced";
    RunInPage(name_ + ".Response(JSON.parse(" + vorm::text::scriptString(text) + "));", page, Call::Answer);
}

void JSExtension::OnExtensionExit() { ExitTo(AnyPage); }

void JSExtension::ExitTo(uint64_t page) {
    VORM_LOG_OBJ(Vorm::logINFO, "JSExtension::OnExtensionExit") << name_;
    RunInPage(name_ + ".OnExtensionExit();", page, Call::Exit);
}
