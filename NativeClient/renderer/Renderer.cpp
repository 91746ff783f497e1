/*
 * Decides which pages get page objects and ties those objects to the life of windows and script
 * contexts. OnBrowserCreated makes a set for each new window and registers the names once, with
 * the first window. OnContextCreated and OnContextReleased count a window's allowed contexts: the
 * first connects its objects and the last one released disconnects them. An exit request from the
 * browser process is offered to the page's script first, and answered from here when that script
 * cannot be called.
 */
#include "NativeClient/renderer/Renderer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "NativeClient/common/BuildSettings.h"
#include "NativeClient/common/ErrorPage.h"
#include "NativeClient/renderer/CustomExtension.h"
#include "NativeClient/renderer/HostExtension.h"
#include "NativeClient/renderer/PageObjectRouter.h"
#include "outside/Skarn/CLog.h"
#include "platform/installer/InstalledProduct.h"

Renderer::Renderer(const COtxValue& manifests) : manifests_(manifests) {
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::Renderer");
}

void Renderer::OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) {
    // Set before the objects are made, because GetHostVersions reads it while the host object is
    // built.
    productVersion_ = extraInfo ? std::string(extraInfo->GetString("vormVersion")) : std::string();
    // Each window (a popup too) gets objects of its own, so that answers reach the window that asked.
    if (!browser || windows_->Find(browser->GetIdentifier())) return;
    // Taken from the first window only, since registered_ is set further down: this address
    // decides which origin gets page objects, and a later window's value does not change it.
    if (!registered_) startUrl_ = extraInfo ? std::string(extraInfo->GetString("vormStartUrl")) : std::string();
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnBrowserCreated") << "Create Extensions";
    std::vector<std::shared_ptr<JSExtension>> objects;
    try {
        // The host object goes first, and lookups by name return the first match, so a manifest
        // that names another "VormHost" does not take its calls. Objects made before a failure are
        // kept and still added to the window.
        objects.push_back(std::make_shared<HostExtension>(GetHostVersions()));
        CreateCustomExtensions(objects);
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "Renderer::OnBrowserCreated") << "Failure during bridge creation: " << e.what();
    }
    windows_->Add(browser->GetIdentifier(), objects);
    if (registered_) return;
    registered_ = true;
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnBrowserCreated") << "Register Extensions";
    // The router, not the object, becomes the native side: names are registered once, yet a call
    // from a later window must reach that window's own object. Add was given a copy of the list,
    // since it is still needed here.
    for (const auto& extension : objects) extension->Register(new PageObjectRouter(extension->Name(), windows_));
}

void Renderer::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    PageWindows::Window* window = windows_->Find(browser->GetIdentifier());
    if (!window) return;
    // Disconnected before the window is dropped, because a posted answer may still hold an object
    // after that; it then finds no page to run in.
    for (const auto& extension : window->objects) extension->Disconnect();
    windows_->Remove(browser->GetIdentifier());
}

std::vector<std::shared_ptr<JSExtension>> Renderer::Extensions(CefRefPtr<CefBrowser> browser) const {
    const PageWindows::Window* window = browser ? windows_->Find(browser->GetIdentifier()) : nullptr;
    return window ? window->objects : std::vector<std::shared_ptr<JSExtension>>();
}

void Renderer::CreateCustomExtensions(std::vector<std::shared_ptr<JSExtension>>& objects) {
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::CreateCustomExtensions") << manifests_.ToJSON().String();
    // Any value but a list means no manifests, and the window keeps the host object alone.
    if (manifests_.Type() != OTX::ListType) return;
    // A manifest that cannot make an object is skipped; the ones after it still get theirs.
    for (const COtxValue& manifest : manifests_.List()) {
        try {
            objects.push_back(std::make_shared<CustomExtension>(manifest));
        } catch (const std::exception& e) {
            VORM_LOG_OBJ(Vorm::logWARNING, "Renderer::CreateCustomExtensions")
                << "Failure during bridge creation: " << e.what();
        }
    }
}

std::string Renderer::Origin(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return "";
    const size_t authority = colon + 3;
    size_t end = url.find_first_of("/?#", authority);
    if (end == std::string::npos) end = url.size();
    std::string origin = url.substr(0, end);
    // User information is no part of the origin.
    const size_t at = origin.rfind('@');
    if (at != std::string::npos && at >= authority) origin.erase(authority, at + 1 - authority);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

bool Renderer::AllowsPageObjects(const std::string& url) const {
    // The error page is allowed whatever the start address is, so it is tested before the origins
    // are compared.
    if (ErrorPage::IsUrl(url)) return true;
    const std::string origin = Origin(url);
    // The empty test matters when the start address is missing: "about:blank" also has an empty
    // origin, and the two would otherwise count as equal.
    return !origin.empty() && origin == Origin(startUrl_);
}

// Applies the same rule as OnContextCreated, so both must keep using AllowsPageObjects: a page
// given the objects here but ignored there would not be counted and could not connect them.
bool Renderer::ShouldInstallExtensions(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) {
    const std::string url = frame ? std::string(frame->GetURL()) : std::string();
    if (AllowsPageObjects(url)) return true;
    VORM_LOG_OBJ(Vorm::logWARNING, "Renderer::ShouldInstallExtensions") << "No page objects for " << url;
    return false;
}

COtxValue Renderer::GetHostVersions() {
    Versions versions;
    std::string version = productVersion_;
    std::string date = BuildDateText;
    // A version handed over by the browser process is listed with the build date. Only when there
    // is none is the installed product asked, with both version and date passed in.
    if (version.empty()) GetInstalledProductInfo(ProductName, version, date);
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::GetHostVersions") << "Version: " << version;
    versions.add(ProductName, version, date);
    versions.add("VormNativeClient", ClientVersion, BuildDateText);
    versions.add("CEF", "89.0.12+g2b76680+chromium-89.0.4389.90", "");
    versions.add("Chromium", "89.0.4389.90", BuildDateText);
    return versions.toValue();
}

void Renderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
    const std::string url = frame ? std::string(frame->GetURL()) : std::string();
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnContextCreated") << url;
    // A page of another origin gets no objects, and nothing of theirs reaches it.
    if (url.rfind("devtools://", 0) == 0 || !AllowsPageObjects(url)) {
        VORM_LOG_OBJ(Vorm::logDEBUG, "Renderer::OnContextCreated") << "Ignored";
        return;
    }
    PageWindows::Window* window = browser ? windows_->Find(browser->GetIdentifier()) : nullptr;
    if (!window) {
        VORM_LOG_OBJ(Vorm::logWARNING, "Renderer::OnContextCreated") << "No page objects for the window of " << url;
        return;
    }
    window->contexts.push_back(context);
    // Only the step from none to one connects. With contexts A and B, A connects the objects and B
    // is merely counted; connecting again for B would give each object a new page number, and
    // answers still due under the old number would be dropped.
    if (window->contexts.size() != 1) return;
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnContextCreated") << "Connecting extensions";
    for (const auto& extension : window->objects) {
        // Caught for each object, so that one which fails to connect does not keep the ones after
        // it from connecting.
        try {
            extension->Connect(browser);
        } catch (const std::exception& e) {
            VORM_LOG_OBJ(Vorm::logWARNING, "Renderer::OnContextCreated") << e.what();
        }
    }
}

void Renderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    const std::string url = frame ? std::string(frame->GetURL()) : std::string();
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnContextReleased") << url << " : ";
    PageWindows::Window* window = browser ? windows_->Find(browser->GetIdentifier()) : nullptr;
    if (!window) return;
    // Releases of ignored contexts do not count either.
    auto& contexts = window->contexts;
    const auto counted = std::find_if(contexts.begin(), contexts.end(), [&](const CefRefPtr<CefV8Context>& known) {
        // The release may come with another wrapper of the same context, so IsSame is asked when
        // the pointers differ. The null test comes first because IsSame needs a context to compare
        // with.
        return known.get() == context.get() || (context && known->IsSame(context));
    });
    if (counted == contexts.end()) return;
    contexts.erase(counted);
    // Other counted contexts, such as those of frames in the same window, still need the objects,
    // so the connection lasts until the list is empty.
    if (!contexts.empty()) return;
    for (const auto& extension : window->objects) extension->Disconnect();
}

bool Renderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage> message) {
    const std::string name = message->GetName();
    VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnProcessMessageReceived") << name << " received";
    // "Exit" is the one message acted on; any other name is logged and still reported as handled.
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
        // The page decides when it defines this function: once it has run, nothing is sent from
        // here and its result is not looked at. Without the function, or if it throws, the
        // evaluation fails and "Exit" goes back to the browser process at once.
        if (!context->Eval("VormHostExitRequest();", frame->GetURL(), 0, result, exception)) {
            VORM_LOG_OBJ(Vorm::logTRACE, "Renderer::OnExitRequest")
                << "Exit callback could not be called: " << (exception ? std::string(exception->GetMessage()) : "");
            SendExitMessage(frame);
        }
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logERROR, "Renderer::OnExitRequest") << "Failure during OnExitRequest: " << e.what();
        // A page without a script context cannot be asked, so the exit goes ahead without it.
        SendExitMessage(frame);
    }
}

void Renderer::SendExitMessage(CefRefPtr<CefFrame> frame) {
    // The test is needed because OnExitRequest also comes here after finding no main frame; then
    // nothing is sent and the log line is all that remains.
    if (frame) frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("Exit"));
}
