/*
 * Starts a child in two ways: from one command line text that the platform layer splits, or from a
 * ready argument list whose elements stay whole. Both fill a local ChildProcess and copy its
 * descriptors and process id to the caller's variables.
 */
#include "util/SpawnWithPipes.h"

#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

namespace VormUtil {

bool spawnWithPipes(const std::string& path, const std::string& arguments, int& input, int& output, int& error,
                    pid_t& process) {
    std::string commandLine = path;
    if (!arguments.empty()) commandLine += ' ' + arguments;
    vorm::platform::ChildProcess child;
    const bool started = vorm::platform::spawnProcess(commandLine, child);
    // Copied after a failed start too, so the caller's old values do not survive it.
    input = child.input;
    output = child.output;
    error = child.error;
    process = child.pid;
    return started;
}

bool spawnWithPipes(const std::string& path, const std::vector<std::string>& arguments, int& input, int& output,
                    pid_t& process) {
    // Set before the first early return, so that a refused start leaves no stale descriptor
    // behind.
    input = output = -1;
    process = -1;
    std::size_t length = path.size();
    // The extra 1 is the joining blank: path "ab" with "c" and "de" counts 2 + 2 + 3 = 7.
    for (const auto& argument : arguments) length += 1 + argument.size();
    if (path.empty() || length > vorm::platform::MaxCommandLineLength) return false;
    const std::string program = vorm::platform::programForPath(path);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    vorm::platform::ChildProcess child;
    if (!vorm::platform::spawnProgram(program, argv, child, vorm::platform::ChildStreams::ErrorDiscarded)) return false;
    input = child.input;
    output = child.output;
    process = child.pid;
    return true;
}

}  // namespace VormUtil
