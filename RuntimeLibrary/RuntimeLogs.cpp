#include "RuntimeLibrary/RuntimeLogs.h"

#include <array>
#include <utility>

#include "platform/Skarn/CLog.h"
#include "platform/env/Environment.h"
#include "util/Startup.h"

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

std::string LogFolder(const std::string& tmpPath, const std::string& logPath) {
    return vorm::platform::normalisePath(tmpPath + logPath);
}

std::string SetUpLogs(const std::string& tmpPath, const std::string& logPath) {
    const std::string folder = VormUtil::SetUpLogFolder(tmpPath, logPath);
    if (!folder.empty()) {
        for (const auto& [subsystem, file] : LogFiles) OpenLogPipe(folder, subsystem, file);
    }
    return LogFolder(tmpPath, logPath);
}

}  // namespace vorm
