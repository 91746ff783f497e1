/*
 * Cuts the command line, passes its options to a callback and prepares the log folder. LogRoot
 * gives the root that SetUpLogFolder can take; an empty result from the latter is its sign of
 * failure, and the reason is not kept.
 */
#include "util/Startup.h"

#include "platform/Skarn/CLog.h"
#include "platform/env/Environment.h"
#include "util/Paths.h"

namespace VormUtil {

namespace {

const char* const LogRootTemplate = "%TEMP%\\Harlund\\VORM\\";

}  // namespace

std::vector<std::string> CutArguments(int argc, char* const argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i] ? argv[i] : "";
        // A word of 260 bytes stays whole; one of 261 loses its last byte.
        if (argument.size() > MaxArgumentLength) argument.resize(MaxArgumentLength);
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

void ReadOptions(const std::vector<std::string>& arguments, const char* shortOptions,
                 const option* longOptions, const std::function<void(int, const char*)>& onOption) {
    // With the program path alone there is nothing to parse, and getopt's global state stays
    // untouched.
    if (arguments.size() < 2) return;
    std::vector<std::string> texts = arguments;  // getopt_long reorders the pointers only
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    optind = 0;  // full re-initialisation of the parser
    const int argc = static_cast<int>(texts.size());
    for (;;) {
        const int option = getopt_long(argc, argv.data(), shortOptions, longOptions, nullptr);
        if (option == -1) break;
        // optarg points into texts, which ends with this call, so a callback that keeps the
        // argument must copy it.
        onOption(option, optarg);
    }
}

std::string LogRoot() { return vorm::platform::normalisePath(expandEnv(LogRootTemplate)); }

std::string SetUpLogFolder(const std::string& root, const std::string& sub) {
    const std::string folder = vorm::platform::normalisePath(root + sub);
    const bool made = createDirectories(folder);
    // The library gets root rather than folder, and is initialised even when the folder could not
    // be made.
    Vorm::CLog::Init(root);
    return made ? folder : std::string();
}

}  // namespace VormUtil
