#pragma once
// The base of every page object: one registered script extension per object, whose code gives
// the page a global object with `protocol`, `Request` and `Initialise`; the way back calls the
// page's own `Response` and `OnExtensionExit` in the main frame, always on the render thread.
// Each connection to a page has a number of its own: answers and exits made for one page reach
// that page alone, and are dropped with a log line once another page (or none) is connected.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/cef/CefApp.h"

class JSExtension : public CefV8Handler, public std::enable_shared_from_this<JSExtension> {
public:
    JSExtension(std::string name, std::string description, std::string protocol);
    ~JSExtension() override;

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;
    virtual void Disconnect();
    virtual void Connect(CefRefPtr<CefBrowser> browser);
    virtual void Initialise(const std::string& text) = 0;
    // True when the request was taken; false when it was refused, with a log line saying why. The
    // text is the caller's to give: an object that keeps it takes it without a copy.
    virtual bool Request(std::string text) = 0;
    // To the page connected when the call runs.
    virtual void Response(const std::string& text);
    virtual void OnExtensionExit();
    // To the page numbered page alone (see ConnectedPage); any thread.
    virtual void ResponseTo(uint64_t page, const std::string& text);
    void ExitTo(uint64_t page);

    // The page connected now, numbered apart from every other connection of the process; NoPage
    // while none is. Render thread only.
    static constexpr uint64_t NoPage = 0;
    uint64_t ConnectedPage() const { return page_; }

    // Registers the object's code with handler as the native side (one per name and process).
    void Register(CefRefPtr<CefV8Handler> handler);
    // Whether the object is connected to browser, so that its answers reach that page.
    bool Serves(CefRefPtr<CefBrowser> browser) const;
    void ExecuteJavaScript(const std::string& script);

    const std::string& Name() const { return name_; }
    // The code registered for the object.
    std::string Code() const;

    // The shared owners decide the object's life; the layer's references only count.
    void AddRef() const override { references_.AddRef(); }
    bool Release() const override {
        references_.Release();
        return false;
    }
    bool HasOneRef() const override { return references_.HasOneRef(); }
    bool HasAtLeastOneRef() const override { return references_.HasAtLeastOneRef(); }

private:
    static constexpr uint64_t AnyPage = UINT64_MAX;
    enum class Call { Answer, Exit };
    // Evaluates script in the page numbered page (AnyPage: the one connected when it runs).
    void RunInPage(const std::string& script, uint64_t page, Call call);

    CefRefPtr<CefBrowser> browser_;
    uint64_t page_ = NoPage;
    const std::string name_;
    const std::string description_;
    const std::string protocol_;
    CefRefCount references_;
};
