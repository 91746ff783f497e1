#pragma once
// The built VormNativeClient, started with switches in the test's isolated environment.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nctest {

class ClientProcess {
public:
    // environment: variables to set, or to remove (nullopt), for the program only.
    explicit ClientProcess(const std::vector<std::string>& switches,
                           const std::map<std::string, std::optional<std::string>>& environment = {},
                           const std::string& standardOutput = "");
    ~ClientProcess();  // ends a program that still runs
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once the program has ended within the deadline; -1 for a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The log folder of the client in the test's environment.
std::string clientLogFolder();
// Writes the registry file: with gate = true the developer gate opens.
void writeRegistry(bool gate, const std::string& more = "");
// A file URL of a page written into the folder.
std::string writePage(const std::string& folder, const std::string& name, const std::string& html);

}  // namespace nctest
