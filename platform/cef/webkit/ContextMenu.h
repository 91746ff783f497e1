#pragma once
// The engine's context menu through the client's context-menu handler: the engine's items enter
// the model (ids below MENU_ID_USER_FIRST), and what the model holds afterwards is shown: nothing
// when it is empty, the engine's items as they were, the client's items as actions that call
// OnContextMenuCommand. An item labelled "Inspect Element" (accelerator marks aside) is served by
// the engine's own inspect-element action, which inspects at the click point.
#include <webkit2/webkit2.h>

#include "platform/cef/CefClient.h"

// TRUE: no menu opens.
gboolean CefRunContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefClient> client);

// "&Show" -> "_Show" for GTK: "&&" is a literal "&", "_" a literal "_".
std::string CefMnemonicLabel(const std::string& label);
