#pragma once
// Start-up steps that the extension programs share: cutting the command line and preparing the
// log folder "%TEMP%\Harlund\VORM\" (the temp folder mapped as platform/env says).
#include <cstddef>
#include <functional>
#include <getopt.h>
#include <string>
#include <vector>

namespace VormUtil {

// Longest argument; longer ones are cut.
inline constexpr std::size_t MaxArgumentLength = 260;

// The arguments, each cut to MaxArgumentLength bytes.
std::vector<std::string> CutArguments(int argc, char* const argv[]);

// Runs getopt_long over arguments (from a fresh start) when there is one beyond the program path,
// calling onOption with each option's value and its argument (nullptr when it has none). getopt_long
// reports unknown options and missing arguments on standard error and passes them as '?' or ':'.
void ReadOptions(const std::vector<std::string>& arguments, const char* shortOptions,
                 const option* longOptions, const std::function<void(int, const char*)>& onOption);

// The expanded log base folder, "/" separated and ending in "/".
std::string LogRoot();

// Creates root + sub (private below the temp folder; "\" read as "/") and initialises the logging
// library with root. Returns the folder root + sub, or "" when it cannot be made or belongs to
// another user, so that no log file is opened there. sub is joined without a separator, so its
// last part may be a file-name prefix.
std::string SetUpLogFolder(const std::string& root, const std::string& sub);

}  // namespace VormUtil
