#pragma once
// Command line of KydExtension: "hr:l:v:t:" with the long forms --help, --docroot, --logpath,
// --nurvVersions and --nurvTriggerSwitchs.
#include <string>
#include <vector>

namespace kyd {

struct KydOptions {
    std::string docRoot;          // "-r": the last one given; not used further
    std::string logPath;          // "-l": every one given, joined
    std::string vciSerial;        // "-v" and "-t": one value, the last given
    bool usage = false;           // "-h" or any option error
    bool report = false;          // "-v"
    bool triggerAtStart = false;  // "-t"
};

// Reads the (cut) arguments when there is one beyond the program path. getopt_long writes its
// own diagnostics on standard error; an error counts as "-h". Non-options are ignored.
KydOptions ReadKydOptions(const std::vector<std::string>& arguments);

// The usage text for the program path as given.
std::string KydUsage(const std::string& program);

}  // namespace kyd
