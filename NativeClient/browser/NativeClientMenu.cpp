// The browser client's context menu and developer tools.
#include "NativeClient/browser/NativeClient.h"

#include "outside/Skarn/CLog.h"
#include "platform/cef/CefCommandLine.h"
#include "platform/cef/CefTask.h"

// Replaces the browser's default menu. The model is cleared before the switch is checked, so
// without "enable-debugging" it stays empty and no menu appears.
void NativeClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                       CefRefPtr<CefMenuModel> model) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnBeforeContextMenu");
    if (!CefCurrentlyOn(TID_UI)) return;
    model->Clear();
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    if (!commandLine || !commandLine->HasSwitch("enable-debugging")) return;
    model->AddItem(CommandShowDevTools, "&Show DevTools");
    model->AddItem(CommandInspectElement, "&Inspect Element");
    model->AddItem(CommandCloseDevTools, "&Close DevTools");
}

// Returning true tells CEF that the command was handled here; false leaves an unknown id to its
// default handling.
bool NativeClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params, int commandId, int) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::OnContextMenuCommand");
    switch (commandId) {
        case CommandShowDevTools:
            ShowDevTools(browser, CefPoint());
            return true;
        case CommandCloseDevTools:
            CloseDevTools(browser);
            return true;
        case CommandInspectElement:
            // The click position selects the element to inspect. Without params the empty point
            // opens the tools with no element selected.
            ShowDevTools(browser, params ? CefPoint{params->GetXCoord(), params->GetYCoord()} : CefPoint());
            return true;
        default:
            return false;
    }
}

// Opens the tools in a window of their own, with the browser's window as parent. Passing this as
// the client means that the callbacks of the DevTools browser arrive in this object too, including
// those for its context menu.
void NativeClient::ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspectElementAt) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::ShowDevTools");
    auto host = browser->GetHost();
    if (!host) return;
    CefWindowInfo info;
    info.parent_window = host->GetWindowHandle();
    info.window_name = "DevTools";
    info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    // CW_USEDEFAULT leaves position and size to the window system.
    info.x = info.y = info.width = info.height = CW_USEDEFAULT;
    host->ShowDevTools(info, this, CefBrowserSettings(), inspectElementAt);
}

// A browser without a host is left alone, as in ShowDevTools.
void NativeClient::CloseDevTools(CefRefPtr<CefBrowser> browser) {
    VORM_LOG_OBJ(Vorm::logTRACE, "NativeClient::CloseDevTools");
    if (auto host = browser->GetHost()) host->CloseDevTools();
}
