/*
 * Prepares a program for its work: allocator settings, bounded arguments, option parsing and logs.
 * For the logs, LogBaseFolder supplies the base, SetUpLogFolder makes the folder and initialises
 * the library, and OpenLogFile then opens a file for one subsystem. Log trouble comes back as a
 * result or a line on standard error, which leaves the caller free to carry on without logs.
 */
#include "util/StartUp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>

#include "outside/Skarn/CLog.h"
#include "platform/env/Environment.h"
#include "util/Paths.h"

namespace VormUtil {

// Setting the thresholds by hand also switches off glibc's own adjustment of them at run time.
void KeepLargeBlocks() {
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::vector<std::string> CutArguments(int argc, char* const argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        // A std::string must not be built from a null pointer; a null entry becomes "" and so
        // keeps its position.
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

std::string LogBaseFolder() { return vorm::platform::normalisePath(expandEnv("%TEMP%\\Harlund\\VORM\\")); }

LogFolder SetUpLogFolder(const std::string& baseFolder, const std::string& subFolder) {
    LogFolder folder;
    // No separator is added: "a/" with "b" gives "a/b", but "a" with "b" gives "ab".
    folder.path = vorm::platform::normalisePath(baseFolder + subFolder);
    folder.ready = createDirectories(folder.path, &folder.why);
    // Runs even when the folder could not be made; the caller learns of that from ready and why.
    Vorm::CLog::Init(baseFolder);
    return folder;
}

void ReportUnusableLogFolder(const LogFolder& folder) {
    std::fprintf(stderr, "Cannot write the logs in %s: %s; their lines are lost\n", folder.path.c_str(),
                 folder.why.c_str());
    std::fflush(stderr);
}

std::string OpenLogFile(Vorm::TLogSubSys subsystem, const std::string& path, Vorm::CLog::OpenMode mode) {
    if (Vorm::CLog::OpenPipe(subsystem, path, mode)) return "";
    // The reason is read from errno before the fprintf below, which may change it.
    const std::string text = "Cannot write the log " + path + ": " + std::strerror(errno) + "; its lines are lost";
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return text;
}

void ReadOptions(const std::vector<std::string>& arguments, const char* shortOptions, const option* longOptions,
                 const std::function<void(int, const char*)>& onOption) {
    if (arguments.size() < 2) return;
    // A copy, because getopt_long wants non-const pointers. optarg points into it, so onOption
    // must copy an argument that it keeps beyond this call.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = ArgumentVector(texts);
    optind = 0;  // full re-initialisation of the parser
    const int argc = static_cast<int>(texts.size());
    for (;;) {
        const int option = getopt_long(argc, argv.data(), shortOptions, longOptions, nullptr);
        if (option == -1) break;
        onOption(option, optarg);
    }
}

}  // namespace VormUtil
