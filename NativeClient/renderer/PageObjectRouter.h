#pragma once
// The native side of one registered page object name: each call goes to the object of that name
// that belongs to the calling page's window, so that its answers reach that window. A call from
// a window whose object is missing or not connected is refused: it answers false, with a log
// line saying why.
#include <memory>
#include <string>

#include "NativeClient/renderer/PageWindows.h"
#include "platform/cef/CefApp.h"

class PageObjectRouter : public CefV8Handler {
public:
    PageObjectRouter(std::string name, std::weak_ptr<PageWindows> windows);

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    const std::string name_;
    const std::weak_ptr<PageWindows> windows_;
    IMPLEMENT_REFCOUNTING(PageObjectRouter);
};
