#include "RuntimeLibrary/RuntimeLogs.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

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

struct BoundFiles {
    std::mutex lock;
    std::array<BoundLogFile, Vorm::LogSubSysCount> files;
};

BoundFiles& boundFiles() {
    static BoundFiles files;
    return files;
}

// A file that cannot be opened loses its subsystem's lines: said on standard error and in the
// runtime's own log (app.log, opened first) when that one is open.
void OpenLogPipe(const std::string& folder, Vorm::TLogSubSys subsystem, const char* file) {
    BoundLogFile bound{folder + file};
    struct stat st {};
    if (!Vorm::CLog::OpenPipe(subsystem, bound.path, Vorm::CLog::OpenMode::Append)) {
        const std::string text =
            "Cannot write the log " + bound.path + ": " + std::strerror(errno) + "; its lines are lost";
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        VORM_LOG(Vorm::logERROR, "SetUpLogs") << text;
        bound = BoundLogFile{};
    } else if (::stat(bound.path.c_str(), &st) != 0) {
        bound = BoundLogFile{};
    } else {
        bound.device = st.st_dev;
        bound.inode = st.st_ino;
    }
    BoundFiles& files = boundFiles();
    std::lock_guard guard(files.lock);
    files.files[static_cast<std::size_t>(subsystem)] = bound;
}

}  // namespace

std::string SetUpLogs(const std::string& tmpPath, const std::string& logPath) {
    const VormUtil::LogFolder folder = VormUtil::SetUpLogFolder(tmpPath, logPath);
    if (folder.ready) {
        for (const auto& [subsystem, file] : LogFiles) OpenLogPipe(folder.path, subsystem, file);
    }
    return folder.path;
}

BoundLogFile LogFileOf(Vorm::TLogSubSys subsystem) {
    if (subsystem < 0 || subsystem >= Vorm::LogSubSysCount) return {};
    BoundFiles& files = boundFiles();
    std::lock_guard guard(files.lock);
    return files.files[static_cast<std::size_t>(subsystem)];
}

}  // namespace vorm
