#include "platform/process/DefaultBrowser.h"

#include "platform/process/Process.h"

namespace vorm::platform {

bool openInDefaultBrowser(const std::string& url) {
    ChildProcess opener;
    return spawnProgram("xdg-open", {"xdg-open", url}, opener, ChildStreams::Discarded);
}

}  // namespace vorm::platform
