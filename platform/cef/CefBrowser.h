#pragma once
// Browsers, frames and hosts. The browser process and a render process each have their own
// implementations; unit tests use fakes.
#include <cstdint>

#include "platform/cef/CefBase.h"
#include "platform/cef/CefValues.h"
#include "platform/cef/CefWindow.h"

class CefBrowserHost;
class CefClient;
class CefV8Context;

class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual CefString GetURL() = 0;
    virtual void LoadURL(const CefString& url) = 0;
    // Render process only; none in the browser process.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
    virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual int GetIdentifier() = 0;
    virtual bool IsPopup() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    // Browser process only; none in a render process.
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
};

// Window record given to CreateBrowserSync: window styles (CefBase.h), name and placement;
// CW_USEDEFAULT leaves a value to the layer.
struct CefWindowInfo {
    uint32_t ex_style = 0;
    CefString window_name;
    uint32_t style = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefWindowHandle parent_window = nullptr;
};

struct CefBrowserSettings {};

struct CefPoint {
    int x = 0;
    int y = 0;
    bool IsEmpty() const { return x == 0 && y == 0; }
};

class CefRequestContext : public virtual CefBaseRefCounted {};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Creates the browser and its window; none when it could not be created.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                   const CefString& url, const CefBrowserSettings& settings,
                                                   CefRefPtr<CefDictionaryValue> extraInfo,
                                                   CefRefPtr<CefRequestContext> requestContext);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Without force the page's unload handling runs first; DoClose of the life-span handler
    // decides in both cases.
    virtual void CloseBrowser(bool forceClose) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    // Opens the browser's developer tools in a window of its own (windowInfo: caption, style,
    // owner) with the given client, or raises it when open; a point other than 0,0 inspects the
    // element there.
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspectElementAt) = 0;
    // Closes the developer tools' window, if any.
    virtual void CloseDevTools() = 0;
    virtual bool HasDevTools() = 0;
    // Downloads url with the browser's session (cookies, credentials); the download handler decides.
    // Returns the id that the download's item will have, or 0 when none starts.
    virtual uint32_t StartDownload(const CefString& url) = 0;
};
