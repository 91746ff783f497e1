#pragma once
// Render side: the address that a frame of a page is on its way to. The engine names a frame's
// navigation to the web process only as a request of the page. Just before that request, in the
// same turn of the loop, the frame is asked whether it may leave its document (a trusted
// "beforeunload", heard in a script world that pages cannot reach); the first frame asked since
// the last request is the one whose request follows (any others asked are its own sub-frames).
#include <string>

#include <webkit2/webkit-web-extension.h>

// Listens in the frame's new document, in world, and forgets where the frame was going.
void CefWatchFrameLeaving(WebKitFrame* frame, WebKitScriptWorld* world);
// Notes the request that each navigation of the page's frames sends.
void CefWatchFrameNavigations(WebKitWebPage* page);
// The address that the frame's last navigation asked for, until a document of its own comes;
// empty if none.
std::string CefPendingNavigation(WebKitFrame* frame);
void CefForgetPendingNavigation(WebKitFrame* frame);
