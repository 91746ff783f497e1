#pragma once
// The application object of the browser process: adjusts the command line and opens the one
// top-level browser window when the browser context is ready.
#include <string>

#include "platform/cef/CefApp.h"

class Browser : public CefApp, public CefBrowserProcessHandler {
public:
    explicit Browser(std::string productVersion);

    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    void OnContextInitialized() override;

    // True when the window could not be created; the message loop has then been ended.
    bool StartFailed() const { return startFailed_; }

    // Window record from the switches "fullscreen", "disable-border", "windowsize", "windowpos"
    // and "ontop".
    static CefWindowInfo MakeWindowInfo(CefRefPtr<CefCommandLine> commandLine);
    // Two decimal integers separated by one comma; false (outputs untouched) for any other
    // number of parts. Each part reads like atoi: blanks and one sign, digits up to the first
    // other character, 0 without digits.
    static bool ParseIntPair(const std::string& text, int& first, int& second);

private:
    const std::string productVersion_;
    bool startFailed_ = false;
    IMPLEMENT_REFCOUNTING(Browser);
};
