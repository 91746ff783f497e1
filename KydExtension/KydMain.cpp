#include "KydExtension/KydMain.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "KydExtension/GetVciVersion.h"
#include "KydExtension/KydNames.h"
#include "KydExtension/KydOptions.h"
#include "KydExtension/KydService.h"
#include "outside/Skarn/CLog.h"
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
    if (folder.ready) Vorm::CLog::OpenPipe(Vorm::logAPP, folder.path + LogFileName, Vorm::CLog::OpenMode::Append);
}

// "-v": the report as JSON and a line end, or a failure's text without one.
void printVciReport(const std::string& serial) {
    try {
        COtxValue report;
        {
            NurvAPI api(std::make_shared<NurvDLL>());
            report = GetVciVersion::versions(api, serial);
        }
        writeText(stdout, report.ToJSON().String() + "\n");
    } catch (const std::exception& e) {
        writeText(stdout, e.what());
    }
}

}  // namespace

int KydMain(int argc, char* argv[], std::chrono::seconds triggerWindow, const FlashwareSizeSwitches& sizeSwitches) {
    vorm::platform::ignoreSigpipe();  // the web client closes our standard error
    VormUtil::KeepLargeBlocks();      // images of many MB travel through the workers
    const std::vector<std::string> arguments = VormUtil::CutArguments(argc, argv);
    const KydOptions options = ReadKydOptions(arguments);
    if (options.usage) {
        writeText(stderr, KydUsage(arguments.empty() ? std::string() : arguments[0]));
        return 0;
    }
    setUpLog(options.logPath);
    VORM_LOG(Vorm::logTRACE, "main") << "Starting..";

    if (options.report) {
        printVciReport(options.vciSerial);
        return 0;
    }
    // Standard input and output carry bytes as they are on Linux: no binary mode to switch to.
    std::optional<TriggerAtStart> trigger;
    if (options.triggerAtStart) trigger = TriggerAtStart{options.vciSerial, triggerWindow};
    return ServeRequests(STDIN_FILENO, STDOUT_FILENO, trigger, sizeSwitches);
}

}  // namespace kyd
