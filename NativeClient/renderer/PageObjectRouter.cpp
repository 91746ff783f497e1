/*
 * Passes a page's native call to the object of that page's own window. Execute finds the calling
 * browser through the current context, looks the object up by name and forwards the call only if
 * that object is connected to the same browser. The windows are held weakly, so a registered
 * handler does not keep them alive.
 */
#include "NativeClient/renderer/PageObjectRouter.h"

#include "outside/Skarn/CLog.h"

PageObjectRouter::PageObjectRouter(std::string name, std::weak_ptr<PageWindows> windows)
    : name_(std::move(name)), windows_(std::move(windows)) {}

bool PageObjectRouter::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval, CefString& exception) {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    const auto windows = windows_.lock();
    // The shared pointer keeps the object alive until the call returns, even if its window is
    // removed meanwhile.
    std::shared_ptr<JSExtension> target = windows && browser ? windows->Object(browser->GetIdentifier(), name_) : nullptr;
    if (!target || !target->Serves(browser)) {
        VORM_LOG_OBJ(Vorm::logWARNING, "PageObjectRouter::Execute")
            << name_ << ": " << std::string(name) << " refused: "
            << (target ? "its window's page is not connected" : "no page object of this window");
        retval = CefV8Value::CreateBool(false);
        // Reported as handled, so that the false set above is the call's value.
        return true;
    }
    return target->Execute(name, object, arguments, retval, exception);
}
