#include "KydExtension/KydMain.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "KydExtension/KydNames.h"
#include "KydExtension/KydOptions.h"
#include "KydExtension/KydService.h"
#include "platform/Skarn/CLog.h"
#include "platform/process/Process.h"
#include "util/StartUp.h"

namespace kyd {

namespace {

void writeText(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void setUpLog(const std::string& logPath) {
    const VormUtil::LogFolder folder = VormUtil::SetUpLogFolder(VormUtil::LogBaseFolder(), logPath);
    if (folder.ready)
        Vorm::CLog::OpenPipe(Vorm::logAPP, folder.path + LogFileName, Vorm::CLog::OpenMode::Append);
}

// Until the VCI runtime access is part of this build, "-v" and "-t" fail with this text.
const char* const NoVciRuntime = "The VCI runtime is not available in this build of KydExtension";

}  // namespace

int KydMain(int argc, char* argv[]) {
    vorm::platform::ignoreSigpipe();  // the web client closes our standard error
    const std::vector<std::string> arguments = VormUtil::CutArguments(argc, argv);
    const KydOptions options = ReadKydOptions(arguments);
    if (options.usage) {
        writeText(stderr, KydUsage(arguments.empty() ? std::string() : arguments[0]));
        return 0;
    }
    setUpLog(options.logPath);
    VORM_LOG(Vorm::logTRACE, "main") << "Starting..";

    if (options.report) {
        writeText(stdout, NoVciRuntime);  // the console report's failure: its text, no line end
        return 0;
    }
    if (options.triggerAtStart) {
        // Standard output carries frames: the failure goes to the log and standard error only.
        VORM_LOG(Vorm::logERROR, "main") << NoVciRuntime;
        writeText(stderr, std::string(NoVciRuntime) + "\n");
    }
    // Standard input and output carry bytes as they are on Linux: no binary mode to switch to.
    return ServeRequests(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace kyd
