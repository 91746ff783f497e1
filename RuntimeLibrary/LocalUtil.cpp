/*
 * Implements the shared controller helpers so that each failure becomes an exception whose text
 * can serve as the answer to a request.
 */
#include "RuntimeLibrary/LocalUtil.h"

#include <fstream>

#include "RuntimeLibrary/RuntimeNames.h"
#include "outside/Skarn/CLog.h"
#include "outside/ValdexUnits/OtxUnits.h"
#include "util/Paths.h"

namespace vorm {

std::shared_ptr<vormextension::CommandInterface> GetHostInterface(
    const std::weak_ptr<vormextension::CommandInterface>& host) {
    // Locking tests and takes the reference in one step, so the interface cannot vanish between
    // the check and the caller's use.
    std::shared_ptr<vormextension::CommandInterface> commands = host.lock();
    if (!commands) throw std::runtime_error("No host interface");
    return commands;
}

void RequireDelivered(vormextension::CommandInterface& commands, bool flush) {
    if (!commands.responsesDelivered(flush)) throw std::runtime_error(NotDeliveredText);
}

void LoadUnitSpecFromFileRef(const std::string& fileReference) {
    const std::string path = VormUtil::modulePath(fileReference);
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        const std::string text = "Unit spec not found at path " + path;
        // Logged as well as thrown, so the path tried stays traceable even if a caller swallows
        // the exception.
        VORM_LOG_TO(Vorm::logAPP, Vorm::logDEBUG, "LocalUtil", "LoadUnitSpecFromFileRef") << text;
        throw std::runtime_error(text);
    }
    OTX::Initialise(file);
}

}  // namespace vorm
