#include "NativeClient/tests/ClientProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "testsupport/TestEnv.h"

extern char** environ;

namespace nctest {

ClientProcess::ClientProcess(const std::vector<std::string>& switches,
                             const std::map<std::string, std::optional<std::string>>& environment,
                             const std::string& standardOutput) {
    std::vector<std::string> args{VORM_NATIVE_CLIENT};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** p = environ; *p; ++p) {
        const std::string entry = *p;
        if (!environment.count(entry.substr(0, entry.find('=')))) variables.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (value) variables.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!standardOutput.empty())
        posix_spawn_file_actions_addopen(&actions, 1, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, VORM_NATIVE_CLIENT, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start VormNativeClient");
}

ClientProcess::~ClientProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(20));
    }
}

bool ClientProcess::running() {
    if (status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

std::optional<int> ClientProcess::waitForExit(std::chrono::milliseconds deadline) {
    vormtest::waitFor([this] { return !running(); }, deadline);
    return status_;
}

std::string clientLogFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/Harlund/Vorm/NativeClient/";
}

void writeRegistry(bool gate, const std::string& more) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    if (gate) text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n\"Settings\"=\"vorm-developer-test\"\n\n";
    vormtest::writeFile(std::getenv("VORM_REGISTRY"), text + more);
}

std::string writePage(const std::string& folder, const std::string& name, const std::string& html) {
    vormtest::writeFile(folder + "/" + name, html);
    return "file://" + folder + "/" + name;
}

}  // namespace nctest
