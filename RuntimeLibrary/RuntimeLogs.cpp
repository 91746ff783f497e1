#include "RuntimeLibrary/RuntimeLogs.h"

#include <array>
#include <utility>

#include "outside/Skarn/CLog.h"
#include "util/StartUp.h"

namespace vorm {

namespace {

constexpr std::array<std::pair<Vorm::TLogSubSys, const char*>, 8> LogFiles{{
    {Vorm::logAPP, "app.log"},
    {Vorm::logOTX, "otx.log"},
    {Vorm::logODX, "odx.log"},
    {Vorm::logCOM, "com.log"},
    {Vorm::logPDU, "pdu.log"},
    {Vorm::logFLASH, "flash.log"},
    {Vorm::logOTXLOG, "otxlog.log"},
    {Vorm::logTEST, "test.log"},
}};

// A file that cannot be opened loses its subsystem's lines: said on standard error and in the
// runtime's own log (app.log, opened first) when that one is open.
void OpenLogPipe(const std::string& folder, Vorm::TLogSubSys subsystem, const char* file) {
    const std::string text = VormUtil::OpenLogFile(subsystem, folder + file, Vorm::CLog::OpenMode::Append);
    if (!text.empty()) VORM_LOG(Vorm::logERROR, "SetUpLogs") << text;
}

}  // namespace

std::string SetUpLogs(const std::string& tmpPath, const std::string& logPath) {
    const VormUtil::LogFolder folder = VormUtil::SetUpLogFolder(tmpPath, logPath);
    if (folder.ready) {
        for (const auto& [subsystem, file] : LogFiles) OpenLogPipe(folder.path, subsystem, file);
        return folder.path;
    }
    // No file is opened in a folder that is not there, or not ours: every log's lines are lost.
    VormUtil::ReportUnusableLogFolder(folder);
    for (const auto& [subsystem, file] : LogFiles)
        Vorm::CLog::CannotOpen(subsystem, folder.path + file + ": " + folder.why);
    return folder.path;
}

}  // namespace vorm
