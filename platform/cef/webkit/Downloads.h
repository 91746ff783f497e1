#pragma once
// Downloads of a view through the client's download handler: the destination (the file given,
// or the save dialog proposing it), then the end: complete, cancelled, or interrupted (a network
// failure or an HTTP error status, whose file is removed).
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/cef/CefClient.h"

// The web context's "download-started"; browserOf finds the browser of the download's view
// (none: the download is cancelled).
void CefWatchDownload(WebKitDownload* download, const std::function<CefRefPtr<CefBrowser>(WebKitWebView*)>& browserOf,
                      const std::function<CefRefPtr<CefClient>(WebKitWebView*)>& clientOf,
                      const std::function<GtkWindow*(WebKitWebView*)>& windowOf);
