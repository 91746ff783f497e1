#pragma once
// The remote runtime's start-up and its three modes. All console text goes to standard error;
// in proxy mode standard output carries only relayed bytes.
//   list mode (no module name): one "Module\t\tAddress" block per module heard, each followed by
//     the answer to the command when one is given;
//   command mode (module name and command): the block and the final answer of that module;
//   proxy mode (module name, no command): standard input and output relayed to the module.
// The exit code is 0, except 1 when proxy mode fails (its module not found or not reached, its
// connection failed, or the module given up).
#include <string>

#include "VormRemoteRuntime/RemoteOptions.h"

namespace RemoteRuntime {

// Opens "remoteruntime.log" in the log folder (base folder + sub-folder text, the file name
// joined without separator), replacing an earlier file. Without it (the folder or the file
// unusable) the program says so on standard error and runs on unlogged.
void initLog(const RemoteSettings& settings);

// The list mode with an optional command.
void listModules(const std::string& command);
// One module: its block, and with a command the final answer's "type: value" or the error text.
void RunCommand(const std::string& name, const std::string& command);
// Relays standard input and output to the module at port; 0 when the run ends, 1 on a failure,
// which is said on standard error.
int runProxy(const std::string& name, uint16_t port);

// The program: cuts and reads the command line, opens the log and runs one mode.
int RemoteMain(int argc, char* argv[]);

}  // namespace RemoteRuntime
