#pragma once
// The application object of a render process: makes the page objects, connects them while the
// page has a script context, and carries the render side of the exit handshake.
#include <memory>
#include <string>
#include <vector>

#include "NativeClient/renderer/JSExtension.h"
#include "outside/Valdex/Valdex.h"

#include "platform/cef/CefApp.h"

class Renderer : public CefApp, public CefRenderProcessHandler {
public:
    // manifests: the list of ExtensionManifest::Read, one page object each.
    explicit Renderer(const COtxValue& manifests = COtxList());

    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;
    bool ShouldInstallExtensions(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;

    // Page objects are offered to documents of the start page's origin and to the error page.
    bool AllowsPageObjects(const std::string& url) const;
    // scheme://host[:port] of a URL, lower case; empty when it has none.
    static std::string Origin(const std::string& url);

    // Asks the page through its VormHostExitRequest(); when it cannot be asked, "Exit" goes back.
    void OnExitRequest(CefRefPtr<CefFrame> frame);
    void SendExitMessage(CefRefPtr<CefFrame> frame);
    // The web client's version list: product, program, framework and engine.
    COtxValue GetHostVersions();
    void CreateCustomExtensions();
    const std::vector<std::shared_ptr<JSExtension>>& Extensions() const { return extensions_; }

    const std::string& ProductVersion() const { return productVersion_; }
    int ContextCount() const { return static_cast<int>(contexts_.size()); }

private:
    std::vector<std::shared_ptr<JSExtension>> extensions_;
    std::string productVersion_;
    const COtxValue manifests_;
    std::string startUrl_;
    // The page's counted contexts: only those whose creation counted, so that a release of any
    // other (devtools, a refused origin) never disconnects the objects of a live page.
    std::vector<CefRefPtr<CefV8Context>> contexts_;
    IMPLEMENT_REFCOUNTING(Renderer);
};
