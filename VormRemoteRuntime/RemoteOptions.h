#pragma once
// Command line of the remote runtime: getopt_long with "hm::l:c::p:". -m and -c take their
// argument only when it is attached (-m12345, --module=12345); a separate word is an operand, and
// operands are ignored.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "VormRemoteRuntime/RemoteNames.h"

namespace RemoteRuntime {

struct RemoteSettings {
    std::string logSubFolder;  // every -l appended
    std::string moduleName;    // -m with an attached name
    std::string command;       // -c: its attached name, else "GetVersions"
    std::string portText;      // -p as given; read only in proxy mode
    bool portGiven = false;    // -p seen, even with an empty text

    bool proxyMode() const { return !moduleName.empty() && command.empty(); }
};

// Reads the options of arguments (the program path first). False at the first option that is not
// -c, -l, -m or -p (-h included); an unknown option or a missing argument is first reported on
// console as "<program>: unknown option -- x" or "<program>: option requires an argument -- x"
// (for an unknown long option, x is the word without its leading "--"). "--" ends the options;
// the words after it, like every other operand, are ignored.
bool parseOptions(const std::vector<std::string>& arguments, RemoteSettings& settings, std::ostream& console);

// The port for proxy mode: the -p text as a decimal number from 1 to 65535 (blanks around it and
// a leading '+' allowed), DefaultPort when -p was not given; -1 for any other text, the empty
// one included.
int32_t proxyPort(const RemoteSettings& settings);

// The usage text for the program path (its part after the last '\' or '/').
std::string usageText(const std::string& program);

}  // namespace RemoteRuntime
