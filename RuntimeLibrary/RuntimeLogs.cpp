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

void OpenLogPipe(const std::string& folder, Vorm::TLogSubSys subsystem, const char* file) {
    Vorm::CLog::OpenPipe(subsystem, folder + file, Vorm::CLog::OpenMode::Append);
}

}  // namespace

std::string SetUpLogs(const std::string& tmpPath, const std::string& logPath) {
    const VormUtil::LogFolder folder = VormUtil::SetUpLogFolder(tmpPath, logPath);
    if (folder.ready) {
        for (const auto& [subsystem, file] : LogFiles) OpenLogPipe(folder.path, subsystem, file);
    }
    return folder.path;
}

}  // namespace vorm
