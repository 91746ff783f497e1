#pragma once
// The application object of a render process: makes each window's page objects, connects them
// while that window's page has a script context, and carries the render side of the exit
// handshake. Each name is registered once per process; its calls go to the calling window's
// object of that name (PageObjectRouter).
#include <memory>
#include <string>
#include <vector>

#include "NativeClient/renderer/JSExtension.h"
#include "NativeClient/renderer/PageWindows.h"
#include "outside/Valdex/Valdex.h"

#include "platform/cef/CefApp.h"

class Renderer : public CefApp, public CefRenderProcessHandler {
public:
    // manifests: the list of ExtensionManifest::Read, one page object each.
    explicit Renderer(const COtxValue& manifests = COtxList());

    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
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
    // Appends one object per usable manifest to objects.
    void CreateCustomExtensions(std::vector<std::shared_ptr<JSExtension>>& objects);
    // The page objects of the window of browser: empty before its OnBrowserCreated.
    std::vector<std::shared_ptr<JSExtension>> Extensions(CefRefPtr<CefBrowser> browser) const;

    const std::string& ProductVersion() const { return productVersion_; }
    // Counted contexts of every window.
    int ContextCount() const { return windows_->ContextCount(); }

private:
    const std::shared_ptr<PageWindows> windows_ = std::make_shared<PageWindows>();
    bool registered_ = false;
    std::string productVersion_;
    const COtxValue manifests_;
    std::string startUrl_;
    IMPLEMENT_REFCOUNTING(Renderer);
};
