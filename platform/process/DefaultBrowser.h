#pragma once
// The desktop's default web browser, reached through the desktop's opener "xdg-open".
#include <string>

namespace vorm::platform {

// Hands url to "xdg-open" (looked up in PATH) as its one argument, with no shell and its
// standard streams on /dev/null; the opener is reaped in the background, never waited for.
// True when the opener was started; otherwise whyNot (when given) receives the reason, such as
// no "xdg-open" in PATH.
bool openInDefaultBrowser(const std::string& url, std::string* whyNot = nullptr);
// The same; when the opener was not started, error receives the errno of the start (ENOENT: no
// "xdg-open" in PATH).
bool openInDefaultBrowser(const std::string& url, int& error);

}  // namespace vorm::platform
