#pragma once
// Downloads of a view through the client's download handler: the destination (the file given,
// or the save dialog proposing it), then the end: complete, cancelled, or interrupted (a network
// failure, an HTTP error status, or a file that cannot take its place). An answer with an error
// status, or one without content (204, 205, 304), ends so before any destination is asked for: no
// dialog, no file.
//
// The engine writes each download aside, into a hidden file of its own in the destination's
// folder (".<pid>-<id>-<n>.download-part", with the engine's own ".wkdownload" beside it while it
// runs); only a complete download is renamed to its destination, so an existing file stays until
// its replacement is whole, and a download that ends otherwise removes its own files and nothing
// else. A destination that another download in flight will write gets a name of its own; a file
// that appeared there meanwhile (another process's) is never replaced: the download takes the
// next free name. Before it writes into a folder, the files a stopped process left there go. A
// download the engine drops without an end (its network process died) ends as interrupted.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/cef/CefClient.h"

// The web context's "download-started", or a download the layer started itself; browserOf finds
// the browser of the download's view (none: the download is cancelled). Returns the id of the
// download's item (0 when cancelled); a download already watched keeps its item.
uint32_t CefWatchDownload(WebKitDownload* download,
                          const std::function<CefRefPtr<CefBrowser>(WebKitWebView*)>& browserOf,
                          const std::function<CefRefPtr<CefClient>(WebKitWebView*)>& clientOf,
                          const std::function<GtkWindow*(WebKitWebView*)>& windowOf);

// The downloads of from (a browser that closes) are to's from now on: its client hears of them,
// and a save dialog, open or still to come, is over window. view: to's.
void CefHandOverDownloads(CefRefPtr<CefBrowser> from, CefRefPtr<CefBrowser> to, CefRefPtr<CefClient> client,
                          WebKitWebView* view, GtkWindow* window);

// Cancels every download in flight, telling its client, and removes the files they wrote aside
// (layer shutdown).
void CefCancelDownloads();

// Removes from folder the files written aside by downloads of processes no longer running (one
// killed midway): regular files only, no link followed. This process's own, a live process's and
// every other name stay.
void CefRemoveStaleDownloadParts(const std::string& folder);
