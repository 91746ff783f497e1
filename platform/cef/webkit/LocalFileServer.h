#pragma once
// The browser process's side of the local-file scheme (LocalFileScheme.h): it serves a file only
// after the browser side loaded it into a frame, so pages cannot read other local files through it.
#include <string>

#include <webkit2/webkit2.h>

// Registers the scheme in the context (as secure, so pages of https sites may show it too).
void CefServeLocalFiles(WebKitWebContext* context);
// Allows the file (absolute path, as CefFilePathOfUrl gives it) to be served from now on.
void CefGrantLocalFile(const std::string& path);
// Forgets every grant.
void CefRevokeLocalFiles();
