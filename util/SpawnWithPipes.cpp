#include "util/SpawnWithPipes.h"

#include "platform/process/Process.h"

namespace VormUtil {

bool spawnWithPipes(const std::string& path, const std::string& arguments, int& input, int& output,
                    int& error, pid_t& process) {
    std::string commandLine = path;
    if (!arguments.empty()) commandLine += ' ' + arguments;
    vorm::platform::ChildProcess child;
    const bool started = vorm::platform::spawnProcess(commandLine, child);
    input = child.input;
    output = child.output;
    error = child.error;
    process = child.pid;
    return started;
}

}  // namespace VormUtil
