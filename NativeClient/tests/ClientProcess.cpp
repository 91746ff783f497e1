/*
 * Runs the client program as a child of the test and observes it from outside. ClientProcess
 * spawns it with a merged environment and remembers its exit code, while ClientInstall gives a
 * test a private copy to start. The free functions look at other processes through /proc and at
 * the client's results through its log files, polling until a deadline where the answer may come
 * late. The log readers and the registry writer find their files through the test's own
 * environment variables.
 */
#include "NativeClient/tests/ClientProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "testsupport/TestEnv.h"

extern char** environ;

namespace nctest {

ClientProcess::ClientProcess(const std::vector<std::string>& switches,
                             const std::map<std::string, std::optional<std::string>>& environment,
                             const std::string& standardOutput, const std::string& program,
                             const std::string& standardError) {
    std::vector<std::string> args{program};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** p = environ; *p; ++p) {
        const std::string entry = *p;
        // Drops each inherited variable that the map names, whatever its value there. The next
        // loop adds back those with a value, so nullopt removes a variable and no name appears
        // twice.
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
    if (!standardError.empty())
        posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno. The file actions are already
    // destroyed here, since a throwing constructor runs no destructor.
    if (rc != 0) throw std::runtime_error("cannot start VormNativeClient");
}

ClientProcess::~ClientProcess() {
    // A true result means the child was not reaped yet, so its pid cannot belong to another
    // process when the signal goes out. The wait then reaps it.
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(20));
    }
}

bool ClientProcess::running() {
    // waitpid yields a child's status only once, so the stored result answers every later call.
    if (status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    // Exit code 3 is stored as 3; death by a signal or a failed waitpid is stored as -1.
    status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

std::optional<int> ClientProcess::waitForExit(std::chrono::milliseconds deadline) {
    vormtest::waitFor([this] { return !running(); }, deadline);
    // Still empty if the deadline passed first, because only running() fills it.
    return status_;
}

ClientInstall::ClientInstall(bool withRenderLibrary) {
    namespace fs = std::filesystem;
    const fs::path built = VORM_NATIVE_CLIENT;
    fs::copy_file(built, program());
    fs::permissions(program(), fs::perms::owner_all);
    // The program is a real copy, but both folders are links: writing through them would change
    // the built ones.
    if (withRenderLibrary)
        fs::create_directory_symlink(built.parent_path() / "VormNativeClient-render", dir_ / "VormNativeClient-render");
    fs::create_directory_symlink(built.parent_path() / "resources", dir_ / "resources");
}

void ClientInstall::writeManifest(const std::string& file, const std::string& text) const {
    vormtest::writeFile(dir_ / file, text);
}

std::vector<pid_t> processesWithArgument(const std::string& marker) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is looked at: its files then read as empty.
        if (vormtest::procText(entry.path() / "cmdline").find(marker) == std::string::npos) continue;
        const std::string line = vormtest::procText(entry.path() / "stat");
        // The name in parentheses may itself contain blanks or ")", so the last ")" ends it. In
        // "12 (a) b) Z 1" the state is two characters further on; Z marks an ended process not yet
        // reaped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

int killChildProcesses(pid_t parent, const std::string& namePrefix) {
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string line = vormtest::procText(entry.path() / "stat");
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // rfind from position 0 can match only at the start of the name. A child that kill cannot
        // signal is not counted.
        if (ppid == parent && name.rfind(namePrefix, 0) == 0 &&
            ::kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

std::optional<std::string> waitForResult(const std::string& tag, int count, std::chrono::milliseconds deadline) {
    const std::string begin = "RESULT " + tag + " ", end = " END";
    std::optional<std::string> result;
    vormtest::waitFor(
        [&] {
            std::string log;
            try {
                log = vormtest::readFile(clientLogFolder() + "browser.log");
            } catch (const std::exception&) {
                // The log may not exist yet; false makes waitFor try again.
                return false;
            }
            size_t at = 0;
            for (int i = 0; i < count; ++i) {
                // Continuing at + 1 keeps the same line from being counted twice.
                at = log.find(begin, i == 0 ? 0 : at + 1);
                if (at == std::string::npos) return false;
            }
            const size_t stop = log.find(end, at + begin.size());
            if (stop == std::string::npos) return false;
            // For tag "a" and "RESULT a 42 END", begin has 9 characters and stop is 11, which
            // leaves "42".
            result = log.substr(at + begin.size(), stop - at - begin.size());
            return true;
        },
        deadline);
    return result;
}

std::string clientLogFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/Harlund/Vorm/NativeClient/";
}

std::string browserLog() { return vormtest::readFile(clientLogFolder() + "browser.log"); }
std::string rendererLog() { return vormtest::readFile(clientLogFolder() + "renderer.log"); }

void writeRegistry(bool gate, const std::string& more) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    if (gate) text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n\"Settings\"=\"vorm-developer-test\"\n\n";
    // The text in more follows the gate's section, so it needs a key line of its own.
    vormtest::writeFile(std::getenv("VORM_REGISTRY"), text + more);
}

std::string writePage(const std::string& folder, const std::string& name, const std::string& html) {
    vormtest::writeFile(folder + "/" + name, html);
    // Nothing is escaped, so folder must be absolute and neither part may hold characters special
    // in a URL, such as "#" or "%".
    return "file://" + folder + "/" + name;
}

}  // namespace nctest
