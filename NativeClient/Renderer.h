#pragma once
// The application object of a render process: makes the page objects, connects them while the
// page has a script context, and carries the render side of the exit handshake.
#include <memory>
#include <string>
#include <vector>

#include "NativeClient/JSExtension.h"
#include "platform/Valdex/Valdex.h"

#include "platform/cef/CefApp.h"

class Renderer : public CefApp, public CefRenderProcessHandler {
public:
    Renderer();

    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // Asks the page through its VormHostExitRequest(); when it cannot be asked, "Exit" goes back.
    void OnExitRequest(CefRefPtr<CefFrame> frame);
    void SendExitMessage(CefRefPtr<CefFrame> frame);
    // The web client's version list: product, program, framework and engine.
    COtxValue GetHostVersions();
    const std::vector<std::shared_ptr<JSExtension>>& Extensions() const { return extensions_; }

    const std::string& ProductVersion() const { return productVersion_; }
    int ContextCount() const { return contextCount_; }

private:
    std::vector<std::shared_ptr<JSExtension>> extensions_;
    std::string productVersion_;
    int contextCount_ = 0;
    IMPLEMENT_REFCOUNTING(Renderer);
};
