/*
 * Starts "xdg-open" through spawnProgram and reports a failed start as an errno value, which the
 * second overload turns into text.
 */
#include "platform/process/DefaultBrowser.h"

#include <cerrno>
#include <cstring>

#include "platform/process/Process.h"

namespace vorm::platform {

bool openInDefaultBrowser(const std::string& url, int& error) {
    ChildProcess opener;
    if (spawnProgram("xdg-open", {"xdg-open", url}, opener, ChildStreams::Discarded)) return true;
    // Copied at once, before another library call can change errno.
    error = errno;
    return false;
}

bool openInDefaultBrowser(const std::string& url, std::string* whyNot) {
    int error = 0;
    if (openInDefaultBrowser(url, error)) return true;
    if (whyNot)
        *whyNot = error == ENOENT ? "no \"xdg-open\" in PATH (package xdg-utils)"
                                  : std::string("cannot start \"xdg-open\": ") + std::strerror(error);
    return false;
}

}  // namespace vorm::platform
