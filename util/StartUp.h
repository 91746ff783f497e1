#pragma once
// Start-up pieces that the suite's programs share: the command line cut to its longest word, and
// the log folder below the temp folder, made before the logging library is initialised.
#include <cstddef>
#include <functional>
#include <getopt.h>
#include <string>
#include <vector>

#include "outside/Skarn/CLog.h"

namespace VormUtil {

// Sets the allocator, once at a program's start before its threads, for messages of many MB:
// one arena for all threads, so that a block freed by one worker serves the next request on
// another, and blocks up to 32 MiB come from that arena and stay mapped up to 64 MiB free, so
// that a large message does not fault in fresh pages every time.
void KeepLargeBlocks();

// Longest command-line word; longer ones are cut.
inline constexpr std::size_t MaxArgumentLength = 260;

// The arguments, the program path included, each cut to MaxArgumentLength characters.
std::vector<std::string> CutArguments(int argc, char* const argv[]);

// Pointers to the texts followed by nullptr, the argv that getopt_long takes (it reorders the
// pointers only). Valid while texts lives unchanged.
std::vector<char*> ArgumentVector(std::vector<std::string>& texts);

// Runs getopt_long over arguments (from a fresh start) when there is one beyond the program path,
// calling onOption with each option's value and its argument (nullptr when it has none). getopt_long
// reports unknown options and missing arguments on standard error and passes them as '?' or ':'.
void ReadOptions(const std::vector<std::string>& arguments, const char* shortOptions, const option* longOptions,
                 const std::function<void(int, const char*)>& onOption);

// "%TEMP%\Harlund\VORM\" with the environment expanded and '\' read as '/'.
std::string LogBaseFolder();

struct LogFolder {
    std::string path;    // base folder followed directly by the sub-folder text
    bool ready = false;  // the folder exists (and is ours) afterwards
    std::string why;     // why it is not ready
};

// Creates base + subFolder level by level (private below the temp folder), then initialises the
// logging library with the base folder.
LogFolder SetUpLogFolder(const std::string& baseFolder, const std::string& subFolder);

// Says on standard error that the logs of a folder that is not ready lose their lines:
// "Cannot write the logs in <folder>: <why>; their lines are lost".
void ReportUnusableLogFolder(const LogFolder& folder);

// Opens and binds the subsystem's log file (Vorm::CLog::OpenPipe). One that cannot be opened is
// named on standard error, "Cannot write the log <path>: <reason>; its lines are lost", and that
// text is returned; empty when it opened.
std::string OpenLogFile(Vorm::TLogSubSys subsystem, const std::string& path, Vorm::CLog::OpenMode mode);

}  // namespace VormUtil
