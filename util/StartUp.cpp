#include "util/StartUp.h"

#include "platform/Skarn/CLog.h"
#include "platform/env/Environment.h"
#include "util/Paths.h"

namespace VormUtil {

std::vector<std::string> CutArguments(int argc, char* const argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i] ? argv[i] : "";
        if (argument.size() > MaxArgumentLength) argument.resize(MaxArgumentLength);
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<char*> ArgumentVector(std::vector<std::string>& texts) {
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    return argv;
}

std::string LogBaseFolder() {
    return vorm::platform::normalisePath(expandEnv("%TEMP%\\Harlund\\VORM\\"));
}

LogFolder SetUpLogFolder(const std::string& baseFolder, const std::string& subFolder) {
    LogFolder folder;
    folder.path = vorm::platform::normalisePath(baseFolder + subFolder);
    folder.ready = createDirectories(folder.path);
    Vorm::CLog::Init(baseFolder);
    return folder;
}

}  // namespace VormUtil
