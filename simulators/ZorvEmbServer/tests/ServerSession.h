#pragma once
// The ZORV_EMB program started in a temp folder beside its scenario, and plain clients that speak
// its lines over 127.0.0.1 (ZORV_EMB_PROGRAM names the built program).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/TestEnv.h"

namespace vormtest {

// The program copied into a temp folder beside the scenario, started, and its exit status. Its
// standard error goes to errorFile when one is named.
class ZorvEmbProgram {
public:
    explicit ZorvEmbProgram(const std::string& scenario, const std::filesystem::path& errorFile = {}) {
        std::filesystem::copy_file(ZORV_EMB_PROGRAM, temp_ / "ZORV_EMB");
        if (!scenario.empty()) writeFile(temp_ / "ZORV_EMB.scenario", scenario);
        // The address sanitizer keeps up to 256 MB of freed blocks resident; a small quarantine
        // lets resident memory show what the server holds.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options =
            "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=4";
        std::vector<char*> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::string(*variable).rfind("ASAN_OPTIONS=", 0) != 0) environment.push_back(*variable);
        environment.push_back(const_cast<char*>(options.c_str()));
        environment.push_back(nullptr);
        const std::string program = (temp_ / "ZORV_EMB").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!errorFile.empty()) {
                const int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
            }
            ::execle(program.c_str(), "ZORV_EMB", static_cast<char*>(nullptr), environment.data());
            ::_exit(127);
        }
    }
    ~ZorvEmbProgram() {
        if (status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ZorvEmbProgram(const ZorvEmbProgram&) = delete;
    ZorvEmbProgram& operator=(const ZorvEmbProgram&) = delete;
    // The exit status once it ended (waits with a generous deadline), -1 if it did not.
    int exitStatus() {
        waitFor([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return true;
        });
        return status_;
    }
    const std::filesystem::path& folder() const { return temp_.path(); }
    // A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), -1 when it cannot be read.
    long long memoryKb(const std::string& figure) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(figure + ":", 0) == 0) return std::stoll(line.substr(figure.size() + 1));
        return -1;
    }

private:
    TempDir temp_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A client of the server on 127.0.0.1: sends lines, reads the server's lines.
class ZorvEmbClient {
public:
    explicit ZorvEmbClient(uint16_t port) {
        waitFor([&] {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
            ::close(fd_);
            fd_ = -1;
            return false;
        });
    }
    ~ZorvEmbClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    ZorvEmbClient(const ZorvEmbClient&) = delete;
    ZorvEmbClient& operator=(const ZorvEmbClient&) = delete;
    int fd() const { return fd_; }
    bool send(const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The server's lines (without "\r\n") up to the first that begins with head, that one
    // included; fewer when the connection ends or nothing comes for a long while.
    std::vector<std::string> linesUntil(const std::string& head) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (std::size_t end; (end = buffer_.find("\r\n")) != std::string::npos;) {
                lines.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 2);
                if (lines.back().rfind(head, 0) == 0) return lines;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return lines;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return lines;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The last line of linesUntil(head), empty when none came.
    std::string reply(const std::string& head) {
        const std::vector<std::string> lines = linesUntil(head);
        return lines.empty() || lines.back().rfind(head, 0) != 0 ? std::string() : lines.back();
    }
    // True when a timestamp request is answered.
    bool answers() {
        if (!send("SIMU,420c,01000000\n")) return false;
        const std::vector<std::string> lines = linesUntil("S,420c,00");
        return !lines.empty() && lines.back().rfind("S,420c,00", 0) == 0;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// The server program with a log, on a free port.
struct LoggingZorvEmb {
    explicit LoggingZorvEmb(const std::string& scenario = "") : scenarioText(scenario) {}
    uint16_t port = freeLoopbackPort();
    TempDir temp;
    std::string scenarioText;
    ZorvEmbProgram program{"port " + std::to_string(port) + "\nidle 500\nlog " + (temp.path() / "server.log").string() +
                           "\n" + scenarioText};
    std::string log() const {
        const std::filesystem::path file = temp.path() / "server.log";
        return std::filesystem::exists(file) ? readFile(file) : "";
    }
    bool logs(const std::string& text) const {
        return waitFor([&] { return log().find(text) != std::string::npos; });
    }
};

}  // namespace vormtest
