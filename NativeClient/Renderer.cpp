/*
 * Runs the render process side of the client. The first browser created here makes the extensions
 * and registers them; script contexts then connect and disconnect them through contextCount_,
 * which counts the live contexts outside the developer tools. Extensions are connected when the
 * count leaves 0 and disconnected when it is back at 0. An "Exit" message from the browser process
 * is put to the page's script, and is sent back from here if that script cannot be run.
 */
#include "NativeClient/Renderer.h"

#include <stdexcept>

#include "NativeClient/BuildSettings.h"
#include "NativeClient/HostExtension.h"
#include "NativeClient/InstalledProduct.h"
#include "platform/Skarn/CLog.h"

Renderer::Renderer() { VORM_LOG_OBJ(4, "Renderer::Renderer"); }

void Renderer::OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue> extraInfo) {
    // Taken before the early return, so a further browser still replaces the stored version, while
    // the extension made earlier keeps the list it was given.
    productVersion_ = extraInfo ? std::string(extraInfo->GetString("vormVersion")) : std::string();
    // The page objects exist once per process: a further browser here shares them.
    if (!extensions_.empty()) return;
    VORM_LOG_OBJ(4, "Renderer::OnBrowserCreated") << "Create Extensions";
    try {
        // The extension is in the list before Register runs: if Register throws, it stays there
        // and a further browser does not try again. If its construction throws, the list stays
        // empty and the next browser does.
        extensions_.push_back(std::make_shared<HostExtension>(GetHostVersions()));
        VORM_LOG_OBJ(4, "Renderer::OnBrowserCreated") << "Register Extensions";
        for (const auto& extension : extensions_) extension->Register();
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(1, "Renderer::OnBrowserCreated") << "Failure during bridge creation: " << e.what();
    }
}

COtxValue Renderer::GetHostVersions() {
    Versions versions;
    std::string version = productVersion_;
    std::string date = BuildDateText;
    // Without a version from the browser process the registry decides both values, and a failed
    // lookup leaves "UNKNOWN" in each. Otherwise the product carries this program's build date.
    if (version.empty()) GetInstalledProductInfo(ProductName, version, date);
    VORM_LOG_OBJ(4, "Renderer::GetHostVersions") << "Version: " << version;
    versions.add(ProductName, version, date);
    versions.add("VormNativeClient", ClientVersion, BuildDateText);
    versions.add("CEF", "89.0.12+g2b76680+chromium-89.0.4389.90", "");
    versions.add("Chromium", "89.0.4389.90", BuildDateText);
    return versions.toValue();
}

void Renderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) {
    const std::string url = frame ? std::string(frame->GetURL()) : std::string();
    VORM_LOG_OBJ(4, "Renderer::OnContextCreated") << url;
    if (url.rfind("devtools://", 0) == 0) {
        VORM_LOG_OBJ(3, "Renderer::OnContextCreated") << "Ignored";
        return;
    }
    // Only the step from 0 to 1 connects. A page with one inner frame counts 1, 2 and on release
    // 1, 0, so the extensions stay connected until the last context goes.
    if (contextCount_++ != 0) return;
    VORM_LOG_OBJ(4, "Renderer::OnContextCreated") << "Connecting extensions";
    for (const auto& extension : extensions_) {
        // Caught for each extension, so that one failure does not keep the rest from connecting.
        try {
            extension->Connect(browser);
        } catch (const std::exception& e) {
            VORM_LOG_OBJ(1, "Renderer::OnContextCreated") << e.what();
        }
    }
}

void Renderer::OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) {
    const std::string url = frame ? std::string(frame->GetURL()) : std::string();
    VORM_LOG_OBJ(4, "Renderer::OnContextReleased") << url << " : ";
    // Releases of ignored contexts do not count either.
    if (url.rfind("devtools://", 0) == 0 || contextCount_ == 0) return;
    if (--contextCount_ != 0) return;
    for (const auto& extension : extensions_) extension->Disconnect();
}

bool Renderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage> message) {
    const std::string name = message->GetName();
    VORM_LOG_OBJ(4, "Renderer::OnProcessMessageReceived") << name << " received";
    if (name == "Exit") OnExitRequest(browser->GetMainFrame());
    return true;
}

void Renderer::OnExitRequest(CefRefPtr<CefFrame> frame) {
    try {
        if (!frame) throw std::runtime_error("no main frame");
        CefRefPtr<CefV8Context> context = frame->GetV8Context();
        if (!context) throw std::runtime_error("no script context");
        CefRefPtr<CefV8Value> result;
        CefRefPtr<CefV8Exception> exception;
        // Eval returns false when the script throws, for instance because the page does not define
        // the function. On success nothing is sent from here.
        if (!context->Eval("VormHostExitRequest();", frame->GetURL(), 0, result, exception)) {
            VORM_LOG_OBJ(4, "Renderer::OnExitRequest")
                << "Exit callback could not be called: " << (exception ? std::string(exception->GetMessage()) : "");
            SendExitMessage(frame);
        }
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(0, "Renderer::OnExitRequest") << "Failure during OnExitRequest: " << e.what();
        SendExitMessage(frame);
    }
}

void Renderer::SendExitMessage(CefRefPtr<CefFrame> frame) {
    // The null test matters: a missing main frame also ends in the catch of OnExitRequest, which
    // passes it on to here.
    if (frame) frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("Exit"));
}
