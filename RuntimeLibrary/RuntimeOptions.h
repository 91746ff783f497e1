#pragma once
// Command line of the sequence runtime.
#include <string>
#include <vector>

namespace vorm {

struct RuntimeOptions {
    std::string docRoot;  // "-r": the last one given
    std::string logPath;  // "-l": every one given, appended
    bool help = false;
    bool waitForDebugger = false;
    bool develop = false;
    bool clearLogs = false;
};

// The runtime's version, also in its usage text.
inline constexpr const char* RuntimeVersionNumber = "12.16.2.213";
inline constexpr const char* RuntimeVersionDate = "2022/06/21 09:36:31";
inline constexpr const char* RuntimeComponentName = "VormRuntime";

// Reads the options with getopt_long ("hdnr:l:c") when there is an argument beyond the program
// path. Unknown options and missing arguments are reported on standard error and skipped.
RuntimeOptions ReadRuntimeOptions(const std::vector<std::string>& arguments);

// The usage text for the program path as given.
std::string RuntimeUsage(const std::string& program);

// "docroot='" + docRoot + "'", or "" for an empty docRoot.
std::string PduOptions(const std::string& docRoot);

}  // namespace vorm
