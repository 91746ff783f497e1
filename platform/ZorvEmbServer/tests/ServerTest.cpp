/*
 * Tests the scenario parser within the test process and the server program as a real child
 * process. The parser tests compare the fields of a parsed scenario and the exact text of the
 * errors thrown. The program test gives each run its own temp folder, starts the copy there and
 * judges it by its exit status: 1 for a port already in use, 2 for an absent or bad scenario, 0
 * after the idle time.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/ZorvEmbServer/Scenario.h"
#include "testsupport/TestEnv.h"

namespace fs = std::filesystem;
using zorvemb::parseScenario;

namespace {

// A socket bound to a free loopback port; its port.
int boundSocket(uint16_t& port) {
    // SOCK_CLOEXEC keeps a program started later from inheriting this socket, so the port is held
    // by the test process alone.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation above, so bind lets the kernel choose a free one,
    // and getsockname reads back which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// The program copied into a temp folder beside the scenario, started, and its exit status.
class Program {
public:
    // An empty scenario writes no file, so the program then starts without one.
    explicit Program(const std::string& scenario) {
        fs::copy_file(ZORV_EMB_PROGRAM, temp_ / "ZORV_EMB");
        if (!scenario.empty()) vormtest::writeFile(temp_ / "ZORV_EMB.scenario", scenario);
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child, execl returns only on failure; _exit then ends it without running the
            // destructors and exit handlers that belong to the parent.
            const std::string program = (temp_ / "ZORV_EMB").string();
            ::execl(program.c_str(), "ZORV_EMB", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // A negative status means the child has not been reaped, so it is killed and waited for before
    // temp_ is destroyed. After reaping, its pid may belong to another process and must not be
    // signalled.
    ~Program() {
        if (status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once it ended (waits with a generous deadline), -1 if it did not.
    int exitStatus() {
        vormtest::waitFor([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            // A death by signal is recorded as 128; being non-negative, it also tells the
            // destructor that nothing is left to reap.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return true;
        });
        return status_;
    }

private:
    vormtest::TempDir temp_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace

TEST(ZorvEmbScenario, ReadsEveryDirective) {
    const zorvemb::Scenario s = parseScenario(
        "# comment\n"
        "port 4711\nidle 0x100\nlog /tmp/x.log\nmodule 13400 NOT_READY The VCI\n"
        "object 0x8025 2006 PLUS\ncomparam 0012\nresponse 22f190 62f19041 30\nstatus 0x4318 0xa0\n"
        "fault late 0x4311 2500\nfault close 0x420c\nburst 3000\nduplicate-link\n"
        "event 100 0x4401 1 00\nevent 0 0x4400 0011\n");
    EXPECT_EQ(s.port, 4711);
    EXPECT_EQ(s.idleMs, 256u);
    EXPECT_EQ(s.moduleType, 13400u);
    EXPECT_EQ(s.moduleStatus, 0x8061u);
    EXPECT_EQ(s.moduleName, "The VCI");
    EXPECT_EQ((s.objects.at({0x8025, "PLUS"})), 2006u);
    EXPECT_EQ(s.responses.at({0x22, 0xF1, 0x90}).delayMs, 30u);
    EXPECT_EQ(s.failures.at(0x4318), 0xA0u);
    EXPECT_EQ(s.faults.count(0x4311), 1u);
    EXPECT_EQ(s.burst, 3000u);
    EXPECT_TRUE(s.duplicateLink);
    // ASSERT rather than EXPECT, because the indexing below needs both events to exist.
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_TRUE(s.events[0].withHandle);
    EXPECT_FALSE(s.events[1].withHandle);
}

TEST(ZorvEmbScenario, RefusesBadLinesWithTheirNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"idle 5\n", "no port"},
        {"port 70000\n", "line 1: port out of range"},
        {"port 1\nmodule 1 AVAIL\n", "line 2: missing module name"},
        {"port 1\nversion 00\n", "line 2: version needs 160 bytes"},
        {"port 1\nresponse 2 62\n", "line 2: not hex: 2"},
        {"port x\n", "line 1: not a number: x"},
        {"port 1\nspeed 9\n", "line 2: unknown directive speed"},
    };
    for (const auto& c : cases) {
        try {
            parseScenario(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
}

TEST(ZorvEmbProgram, ExitsOnATakenPortABadScenarioAndWhenIdle) {
    uint16_t port = 0;
    const int taken = boundSocket(port);
    ::listen(taken, 1);
    // The temporary Program lives to the end of this statement, so its run is over before the port
    // is given up.
    EXPECT_EQ(Program("port " + std::to_string(port) + "\n").exitStatus(), 1);
    ::close(taken);
    EXPECT_EQ(Program("").exitStatus(), 2);
    EXPECT_EQ(Program("port 1\nbogus\n").exitStatus(), 2);
    EXPECT_EQ(Program("port " + std::to_string(vormtest::freeLoopbackPort()) + "\nidle 50\n").exitStatus(), 0);
}
