#pragma once
// Runs a tool to its end and reports how it ended. The tool's standard streams lead to /dev/null,
// so nothing it prints reaches this process's output; no descriptor of ours reaches it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorm::platform {

// The tool called name: looked up in PATH, then in /usr/sbin and /sbin (which a normal user's PATH
// lacks on Debian). nullopt when no executable file of that name is found.
std::optional<std::filesystem::path> findTool(const std::string& name);

// Starts program with exactly argv (no shell) and waits for it. Returns its exit code; -1 when it
// could not be started or ended by a signal. The program is killed when the calling thread ends
// first (its process killed, say): it never runs on without the one waiting for it.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace vorm::platform
