#include "platform/process/DefaultBrowser.h"

#include <cerrno>
#include <cstring>

#include "platform/process/Process.h"

namespace vorm::platform {

bool openInDefaultBrowser(const std::string& url, std::string* whyNot) {
    ChildProcess opener;
    if (spawnProgram("xdg-open", {"xdg-open", url}, opener, ChildStreams::Discarded)) return true;
    const int error = errno;
    if (whyNot)
        *whyNot = error == ENOENT ? "no \"xdg-open\" in PATH (package xdg-utils)"
                                  : std::string("cannot start \"xdg-open\": ") + std::strerror(error);
    return false;
}

}  // namespace vorm::platform
