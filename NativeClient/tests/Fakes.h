/*
 * Stands in for the browser engine's objects so that tests can call client and renderer code
 * directly and then read what it did. FakeBrowser acts as its own host and holds one FakeFrame and
 * one FakeWindow; calls on them change public fields or append to public vectors, and no page is
 * loaded and no window drawn or closed. A frame has no script context until a test assigns one,
 * and FakeV8Context records the code it is given instead of running it. Nothing is locked, so a
 * fake must not be used from two threads at once.
 */
#pragma once
// In-memory browsers, frames, windows and script contexts for the client's unit tests.
#include <string>
#include <vector>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefClient.h"

namespace nctest {

// The setters store values without coupling them: SetFullscreen leaves position and size as they
// were, so a test sees whether the client moved and resized the window itself.
class FakeWindow : public CefWindow {
public:
    std::string GetTitle() const override { return title; }
    void SetTitle(const std::string& t) override { title = t; }
    bool IsDecorated() const override { return decorated; }
    void SetDecorated(bool d) override { decorated = d; }
    bool IsResizable() const override { return resizable; }
    void SetResizable(bool r) override { resizable = r; }
    bool HasTitleBar() const override { return titleBar; }
    void SetTitleBar(bool t) override { titleBar = t; }
    bool IsKeepAbove() const override { return above; }
    void SetKeepAbove(bool a) override { above = a; }
    bool IsFullscreen() const override { return fullscreen; }
    void SetFullscreen(bool f) override { fullscreen = f; }
    bool IsMaximized() const override { return maximized; }
    void Maximize() override { maximized = true; }
    void Move(int nx, int ny) override { x = nx, y = ny; }
    void Resize(int w, int h) override { width = w, height = h; }
    void GetPosition(int& ox, int& oy) const override { ox = x, oy = y; }
    void GetSize(int& w, int& h) const override { w = width, h = height; }
    void Raise() override { ++raised; }
    // Larger than the default 800x600 window, so a window sized to the screen cannot be mistaken
    // for an untouched one.
    void GetScreenSize(int& w, int& h) const override { w = 1280, h = 1024; }
    void SetIcon(const std::vector<IconImage>& images) override { icons = images.size(); }

    std::string title;
    bool decorated = true, resizable = true, titleBar = true, above = false, fullscreen = false, maximized = false;
    int x = 10, y = 20, width = 800, height = 600, raised = 0;
    size_t icons = 0;
};

// One message sent by a frame, reduced to receiver and name; its arguments are not kept.
struct Sent {
    CefProcessId target;
    std::string name;
};

class FakeV8Exception : public CefV8Exception {
public:
    explicit FakeV8Exception(std::string m) : message(std::move(m)) {}
    CefString GetMessage() override { return message; }
    std::string message;
    IMPLEMENT_REFCOUNTING(FakeV8Exception);
};

// A context whose Eval answers with a preset failure message ("" = success).
class FakeV8Context : public CefV8Context {
public:
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefFrame> GetFrame() override { return nullptr; }
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
    // The call is recorded before the outcome is chosen, so failing scripts are counted too. On
    // success the exception is left alone, on failure the return value is.
    bool Eval(const CefString& code, const CefString& url, int line, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override {
        evaluated.push_back(code);
        scriptUrl = url;
        startLine = line;
        if (failure.empty()) {
            retval = CefV8Value::CreateUndefined();
            return true;
        }
        exception = new FakeV8Exception(failure);
        return false;
    }
    std::vector<std::string> evaluated;
    std::string scriptUrl;
    int startLine = -1;
    std::string failure;
    IMPLEMENT_REFCOUNTING(FakeV8Context);
};

class FakeFrame : public CefFrame {
public:
    bool IsValid() override { return true; }
    bool IsMain() override { return main; }
    CefString GetURL() override { return url; }
    void LoadURL(const CefString& u) override { loaded.push_back(u); }
    // Null until a test sets the context field.
    CefRefPtr<CefV8Context> GetV8Context() override { return context; }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        sent.push_back({target, message->GetName()});
    }
    bool main = true;
    std::string url = "http://start/";
    std::vector<std::string> loaded;
    std::vector<Sent> sent;
    CefRefPtr<FakeV8Context> context;
    IMPLEMENT_REFCOUNTING(FakeFrame);
};

// GetHost and GetBrowser both return this one object, and a single reference count covers both
// roles.
class FakeBrowser : public CefBrowser, public CefBrowserHost {
public:
    FakeBrowser(int id, bool popup) : frame(new FakeFrame), id_(id), popup_(popup) {}
    int GetIdentifier() override { return id_; }
    bool IsPopup() override { return popup_; }
    // Compares identifiers, not addresses: two fakes made with the same id count as the same
    // browser, and null matches none.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame; }
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    // Notes the force flag and nothing more; a test plays the rest of a close itself by calling
    // DoClose or OnBeforeClose on the client.
    void CloseBrowser(bool force) override { closes.push_back(force); }
    // Points into this object, so the handle is valid only as long as the browser lives.
    CefWindowHandle GetWindowHandle() override { return &window; }
    void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefBrowserSettings&,
                      const CefPoint& point) override {
        devTools.push_back({info, client, point});
    }
    void CloseDevTools() override { ++devToolsCloses; }
    bool HasDevTools() override { return !devTools.empty(); }
    // Ids count up from nextDownloadId: the first call gives 1000, the second 1001.
    uint32_t StartDownload(const CefString& url) override {
        downloads.push_back(url);
        return nextDownloadId++;
    }

    struct DevToolsCall {
        CefWindowInfo info;
        CefRefPtr<CefClient> client;
        CefPoint point;
    };
    CefRefPtr<FakeFrame> frame;
    FakeWindow window;
    std::vector<bool> closes;
    std::vector<DevToolsCall> devTools;
    int devToolsCloses = 0;
    uint32_t nextDownloadId = 1000;  // the id StartDownload gives next
    std::vector<std::string> downloads;

private:
    const int id_;
    const bool popup_;
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace nctest
