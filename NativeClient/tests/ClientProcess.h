#pragma once
// The built VormNativeClient, started with switches in the test's isolated environment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace nctest {

class ClientProcess {
public:
    // environment: variables to set, or to remove (nullopt), for the program only; standardOutput
    // and standardError: files that receive those streams (empty: the test's own).
    explicit ClientProcess(const std::vector<std::string>& switches,
                           const std::map<std::string, std::optional<std::string>>& environment = {},
                           const std::string& standardOutput = "", const std::string& program = VORM_NATIVE_CLIENT,
                           const std::string& standardError = "");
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

// A copy of the built program in a folder of its own, with its render library and resources
// beside it, so that extension manifests can lie there.
class ClientInstall {
public:
    // withRenderLibrary false: the copy lacks the render library folder.
    explicit ClientInstall(bool withRenderLibrary = true);
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string program() const { return (dir_ / "VormNativeClient").string(); }
    void writeManifest(const std::string& file, const std::string& text) const;

private:
    vormtest::TempDir dir_;
};

// Live (not ended) processes one of whose arguments contains marker.
std::vector<pid_t> processesWithArgument(const std::string& marker);

// Kills (SIGKILL) the children of parent whose name (as /proc shows it, at most 15 characters)
// begins with namePrefix, as a crash would: the number killed.
int killChildProcesses(pid_t parent, const std::string& namePrefix);

// The text that the page logged with console.log("RESULT " + tag + " " + text + " END"), once
// browser.log holds it; the count-th such line (from 1).
std::optional<std::string> waitForResult(const std::string& tag, int count = 1,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The log folder of the client in the test's environment, and its two logs.
std::string clientLogFolder();
std::string browserLog();
std::string rendererLog();
// Writes the registry file: with gate = true the developer gate opens.
void writeRegistry(bool gate, const std::string& more = "");
// A file URL of a page written into the folder.
std::string writePage(const std::string& folder, const std::string& name, const std::string& html);

}  // namespace nctest
